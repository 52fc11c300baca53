/* A C client of the inherent functions: C11, nothing but include/. */
#include "CInherent.h"

#include <string.h>

#include "tvorx4n.h"

/* Keeps the status of a call and the error it left for the session. */
static void Keep(ViSession vi, ViStatus status, CInherentCall* call) {
  /* Called right after each call, so the record pairs its status with the error that call left
     before the next one can replace it. */
  call->status = status;
  (void)tvorx4n_GetError(vi, &call->errorCode, (ViInt32)sizeof call->errorText, call->errorText);
}

void CInherentRunSession(const char* resource, const char* options, ViBoolean idQuery,
                         CInherentSession* out) {
  ViStatus code = VI_SUCCESS;
  ViSession vi = VI_NULL;
  memset(out, 0, sizeof *out);
  /* Reset is always VI_FALSE here; the reset under test is the tvorx4n_reset call below. */
  out->open = tvorx4n_InitWithOptions((ViRsrc)resource, idQuery, VI_FALSE, options, &out->vi);
  if (out->open < 0) {
    (void)tvorx4n_GetError(VI_NULL, &code, (ViInt32)sizeof out->openErrorText, out->openErrorText);
    return;
  }
  vi = out->vi;

  Keep(vi, tvorx4n_reset(vi), &out->reset);
  Keep(vi, tvorx4n_ResetWithDefaults(vi), &out->resetWithDefaults);
  Keep(vi, tvorx4n_Disable(vi), &out->disable);
  Keep(vi, tvorx4n_InvalidateAllAttributes(vi), &out->invalidateAllAttributes);

  /* Set to -1 so a self test that never writes its result does not pass for 0. */
  out->testResult = -1;
  Keep(vi, tvorx4n_self_test(vi, &out->testResult, out->testMessage), &out->selfTest);
  out->errorCode = -1;
  Keep(vi, tvorx4n_error_query(vi, &out->errorCode, out->errorMessage), &out->errorQuery);
  Keep(vi, tvorx4n_revision_query(vi, out->driverRev, out->instrRev), &out->revisionQuery);

  /* Filled with '#' and no null, so the test can tell whether the call wrote into the buffer at
     all. */
  memset(out->record, '#', sizeof out->record);
  Keep(vi, tvorx4n_GetNextCoercionRecord(vi, (ViInt32)sizeof out->record, out->record), &out->coercionRecord);
  /* Size 0 and a null buffer return the size the next record needs; with no record that is 1, the
     null alone. */
  out->coercionRecordSize = tvorx4n_GetNextCoercionRecord(vi, 0, VI_NULL);

  memset(out->warning, '#', sizeof out->warning);
  Keep(vi, tvorx4n_GetNextInterchangeWarning(vi, (ViInt32)sizeof out->warning, out->warning),
       &out->nextInterchangeWarning);
  Keep(vi, tvorx4n_ClearInterchangeWarnings(vi), &out->clearInterchangeWarnings);
  Keep(vi, tvorx4n_ResetInterchangeCheck(vi), &out->resetInterchangeCheck);

  out->close = tvorx4n_close(vi);
}

void CInherentErrorMessages(CInherentMessages* out) {
  /* Fills every field, statuses included, with '#' bytes, so text the calls leave unwritten is not
     mistaken for an empty string. */
  memset(out, '#', sizeof *out);
  out->known = tvorx4n_error_message(VI_NULL, IVI_WARN_NSUP_ID_QUERY, out->knownText);
  out->unknown = tvorx4n_error_message(VI_NULL, (ViStatus)0x12345, out->unknownText);
  out->sizeOfKnown = tvorx4n_error_message(VI_NULL, IVI_WARN_NSUP_ID_QUERY, VI_NULL);
}
