/* A C client of the IVI-C library: C11, nothing but include/. */
#include "CClient.h"

#include <string.h>

#include "tvorx4n.h"

void CClientRunSession(const char* resource, const char* options, ViBoolean idQuery, ViBoolean reset,
                       CClientSession* out) {
  ViBoolean hasLock = VI_FALSE;
  /* Zeroing first means that after a failed open every later status reads VI_SUCCESS, each flag
     VI_FALSE and each text is empty. */
  memset(out, 0, sizeof *out);
  /* Any non-null options, even "", goes through tvorx4n_InitWithOptions; only NULL selects
     tvorx4n_init. */
  if (options)
    out->open = tvorx4n_InitWithOptions((ViRsrc)resource, idQuery, reset, options, &out->vi);
  else
    out->open = tvorx4n_init((ViRsrc)resource, idQuery, reset, &out->vi);
  /* Only a negative status ends the run; with no session yet, the error is read from the thread
     through VI_NULL and its code dropped. */
  if (out->open < 0) {
    ViStatus code = VI_SUCCESS;
    (void)tvorx4n_GetError(VI_NULL, &code, (ViInt32)sizeof out->openErrorText, out->openErrorText);
    return;
  }

  out->lock = tvorx4n_LockSession(out->vi, &hasLock);
  out->hasLockAfterLock = hasLock;
  out->lockWhileFlagSet = tvorx4n_LockSession(out->vi, &hasLock);
  /* Without a flag this lock nests on the first, so the unlock below must balance it before the
     flagged unlock releases the session. */
  out->nestedLock = tvorx4n_LockSession(out->vi, VI_NULL);
  out->nestedUnlock = tvorx4n_UnlockSession(out->vi, VI_NULL);
  out->unlock = tvorx4n_UnlockSession(out->vi, &hasLock);
  out->hasLockAfterUnlock = hasLock;

  out->close = tvorx4n_close(out->vi);
  /* The handle is stale now; the GetError below reads the thread error this refused close left. */
  out->secondClose = tvorx4n_close(out->vi);
  out->getErrorAfterSecondClose =
      tvorx4n_GetError(VI_NULL, &out->errorAfterSecondClose, (ViInt32)sizeof out->textAfterSecondClose,
                       out->textAfterSecondClose);
}

void CClientOpenWithoutResourceName(CClientRefusal* out) {
  memset(out, 0, sizeof *out);
  /* Nonzero, so the test can tell that the refused init wrote VI_NULL into vi. */
  out->vi = 0xDEAD;
  out->open = tvorx4n_init(VI_NULL, VI_TRUE, VI_TRUE, &out->vi);
  /* Size 0 with a null buffer returns the length the text needs; the error must survive this
     query, since the next call reads it again. */
  out->sizeQuery = tvorx4n_GetError(VI_NULL, &out->errorCode, 0, VI_NULL);
  out->getError = tvorx4n_GetError(VI_NULL, &out->errorCode, (ViInt32)sizeof out->text, out->text);
}

void CClientCallsWithoutADriver(CClientNoDriver* out) {
  const ViSession unknown = 0xFFFFFFF0u;
  ViStatus code = VI_SUCCESS;
  ViChar text[8] = "";
  ViBoolean hasLock = VI_FALSE;
  memset(out, 0, sizeof *out);
  out->initWithoutVi = tvorx4n_init((ViRsrc) "ASRL1::INSTR", VI_TRUE, VI_TRUE, VI_NULL);
  out->initWithOptionsWithoutVi =
      tvorx4n_InitWithOptions((ViRsrc) "ASRL1::INSTR", VI_TRUE, VI_TRUE, "", VI_NULL);
  out->closeNull = tvorx4n_close(VI_NULL);
  out->lockNull = tvorx4n_LockSession(VI_NULL, &hasLock);
  out->unlockNull = tvorx4n_UnlockSession(VI_NULL, &hasLock);
  out->closeUnknown = tvorx4n_close(unknown);
  out->getErrorUnknown = tvorx4n_GetError(unknown, &code, (ViInt32)sizeof text, text);
  out->clearErrorUnknown = tvorx4n_ClearError(unknown);
  out->getErrorNull =
      tvorx4n_GetError(VI_NULL, &out->errorNull, (ViInt32)sizeof out->textNull, out->textNull);
  (void)tvorx4n_close(VI_NULL);
  /* The null close just before sets the thread error again, so this clear has an error to remove
     and the size query after it shows VI_SUCCESS. */
  out->clearErrorNull = tvorx4n_ClearError(VI_NULL);
  (void)tvorx4n_GetError(VI_NULL, &out->errorAfterClear, 0, VI_NULL);
}
