/* A C client of the inherent functions (CInherent.c, C11 against include/
 * only): one session on which every inherent function is called once, and
 * the calls that need no session. The C++ tests check what each returned.
 */
#ifndef ORX_TESTS_IVIC_C_CINHERENT_H
#define ORX_TESTS_IVIC_C_CINHERENT_H

#include "tvorx4n.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A status and the session's error that it left (read and cleared at once). */
typedef struct {
  ViStatus status;
  ViStatus errorCode;
  ViChar errorText[256];
} CInherentCall;

typedef struct {
  ViStatus open;
  ViSession vi;
  ViChar openErrorText[256];

  CInherentCall reset;
  CInherentCall resetWithDefaults;
  CInherentCall disable;
  CInherentCall invalidateAllAttributes;

  CInherentCall selfTest;
  ViInt16 testResult;
  ViChar testMessage[256];

  CInherentCall errorQuery;
  ViInt32 errorCode;
  ViChar errorMessage[256];

  CInherentCall revisionQuery;
  ViChar driverRev[256];
  ViChar instrRev[256];

  CInherentCall coercionRecord;
  ViChar record[8];
  ViStatus coercionRecordSize; /* buffer size 0: the size needed */

  CInherentCall nextInterchangeWarning;
  ViChar warning[8];
  CInherentCall clearInterchangeWarnings;
  CInherentCall resetInterchangeCheck;

  ViStatus close;
} CInherentSession;

/* Opens with tvorx4n_InitWithOptions, calls each inherent function in the
 * order of the fields, and closes. */
void CInherentRunSession(const char* resource, const char* options, ViBoolean idQuery, CInherentSession* out);

/* tvorx4n_error_message without a session. */
typedef struct {
  ViStatus known; /* IVI_WARN_NSUP_ID_QUERY */
  ViChar knownText[256];
  ViStatus unknown; /* a status outside the table */
  ViChar unknownText[256];
  ViStatus sizeOfKnown; /* no buffer: the size needed */
} CInherentMessages;
void CInherentErrorMessages(CInherentMessages* out);

#ifdef __cplusplus
}
#endif

#endif /* ORX_TESTS_IVIC_C_CINHERENT_H */
