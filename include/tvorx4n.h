/* The IVI-C interface of the TorvaneOrx4n driver (libtvorx4n.so), for C and
 * C++ clients. It needs only this folder: the IVI/VISA types come from
 * tvorx4n_types.h, the functions and statuses from the lists beside it.
 *
 *   ViSession vi;
 *   ViStatus status = tvorx4n_InitWithOptions("TCPIP::192.168.1.20::5025::SOCKET",
 *                                             VI_TRUE, VI_TRUE, "", &vi);
 *   if (status < 0) {
 *     ViChar text[256];
 *     tvorx4n_GetError(VI_NULL, &status, sizeof text, text);
 *   }
 *   ...
 *   tvorx4n_close(vi);
 *
 * Every function returns a ViStatus: VI_SUCCESS, a warning (positive) or an
 * error (negative); the statuses with names are listed below. Functions may
 * be called from any thread with any session. No C++ exception leaves them.
 */
#ifndef TVORX4N_H
#define TVORX4N_H

#include "tvorx4n_types.h"

#if defined(__GNUC__)
#define TVORX4N_API __attribute__((visibility("default")))
#else
#define TVORX4N_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The statuses (tvorx4n_status.def); VI_SUCCESS and VI_ERROR come with the types. */
enum {
#define TVORX4N_STATUS(name, status, hresult, text) name = (ViStatus)(status),
#define TVORX4N_STATUS_NO_HRESULT(name, status, text) name = (ViStatus)(status),
#define TVORX4N_STATUS_VISA(name, status, hresult, text)
#include "tvorx4n_status.def"
};

/* The functions, one list per family. */
#define TVORX4N_FUNCTION(result, name, params) TVORX4N_API result name params;
#include "tvorx4n_sessions.def"
#define TVORX4N_FUNCTION(result, name, params) TVORX4N_API result name params;
#include "tvorx4n_inherent.def"

#ifdef __cplusplus
}
#endif

#endif /* TVORX4N_H */
