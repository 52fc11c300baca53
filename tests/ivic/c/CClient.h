/* A C client of the IVI-C library, compiled as C11 against include/ only
 * (CClient.c). The C++ tests call these functions and check what each step
 * returned.
 */
#ifndef ORX_TESTS_IVIC_C_CCLIENT_H
#define ORX_TESTS_IVIC_C_CCLIENT_H

#include "tvorx4n.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One session from open to a second close. */
typedef struct {
  ViStatus open;
  ViSession vi;
  ViStatus lock;
  ViBoolean hasLockAfterLock;
  ViStatus lockWhileFlagSet; /* the flag says the caller has it: nothing to do */
  ViStatus nestedLock;       /* no flag: the holding thread locks again */
  ViStatus nestedUnlock;
  ViStatus unlock;
  ViBoolean hasLockAfterUnlock;
  ViStatus close;
  ViStatus secondClose;
  ViStatus getErrorAfterSecondClose; /* tvorx4n_GetError(VI_NULL, ...) */
  ViStatus errorAfterSecondClose;
  ViChar textAfterSecondClose[256];
  ViChar openErrorText[256]; /* when the open failed: the thread's error text */
} CClientSession;

/* Opens with tvorx4n_InitWithOptions (tvorx4n_init when options is NULL),
 * locks, unlocks and closes twice. */
void CClientRunSession(const char* resource, const char* options, ViBoolean idQuery, ViBoolean reset,
                       CClientSession* out);

/* tvorx4n_init with a null resource name, then the error of the thread:
 * first the size its text needs, then the text. */
typedef struct {
  ViStatus open;
  ViSession vi;
  ViStatus sizeQuery;
  ViStatus getError;
  ViStatus errorCode;
  ViChar text[256];
} CClientRefusal;
void CClientOpenWithoutResourceName(CClientRefusal* out);

/* Calls that need no driver object. */
typedef struct {
  ViStatus initWithoutVi;
  ViStatus initWithOptionsWithoutVi;
  ViStatus closeNull;
  ViStatus lockNull;
  ViStatus unlockNull;
  ViStatus closeUnknown;
  ViStatus getErrorUnknown;
  ViStatus clearErrorUnknown;
  ViStatus getErrorNull; /* the thread's error after the calls above */
  ViStatus errorNull;
  ViChar textNull[256];
  ViStatus clearErrorNull;
  ViStatus errorAfterClear;
} CClientNoDriver;
void CClientCallsWithoutADriver(CClientNoDriver* out);

#ifdef __cplusplus
}
#endif

#endif /* ORX_TESTS_IVIC_C_CCLIENT_H */
