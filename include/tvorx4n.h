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

/* The values of the type library's enumerations, which the ViInt32
 * parameters and attributes on an enum carry unchanged: the same names and
 * numbers as the COM interfaces' (TorvaneOrx4nEnums.def). A C++ client gets
 * them from the COM header's enumeration types, so that it may include both
 * headers. */
#ifdef __cplusplus
#include "TorvaneOrx4nEnums.h"
#else
/* clang-format off */
#define ORX_ENUM(name, guid) enum name {
#define ORX_ENUM_VALUE(type, name, value) name = (value),
#define ORX_END_ENUM(name) };
#include "TorvaneOrx4nEnums.def"
/* clang-format on */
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

/* The attribute IDs (tvorx4n_attributes.def). */
enum {
#define TVORX4N_ATTRIBUTE(constant, id, type, access, iface, property, scope) constant = (id),
#define TVORX4N_ATTRIBUTE_CONSTANT(constant, id, type, access, value) constant = (id),
#include "tvorx4n_attributes.def"
};

/* The functions, one list per family. */
#define TVORX4N_FUNCTION(result, name, params) TVORX4N_API result name params;
#include "tvorx4n_sessions.def"
#define TVORX4N_FUNCTION(result, name, params) TVORX4N_API result name params;
#include "tvorx4n_inherent.def"
#define TVORX4N_FUNCTION(result, name, params) TVORX4N_API result name params;
#include "tvorx4n_attributes.def"

/* The functions that reach one member of one of the driver's COM interfaces,
 * in families. An export list (tvorx4n_root.def and the others) names each
 * function once with its family; this header declares the list and the
 * library defines it from the same rows, so the two cannot differ.
 *
 * On the session's driver object (the session is the only parameter first):
 *   TVORX4N_ROOT_METHOD(name, Interface, Member)            a method without parameters
 *   TVORX4N_ROOT_GET(name, Interface, get_X, CType, Param)  a reader: CType* Param
 *   TVORX4N_ROOT_SET(name, Interface, put_X, CType, Param)  a writer: CType Param
 * On the inputs that the selector names (ViSession Vi, ViConstString
 * RepCapIdentifier first):
 *   TVORX4N_METHOD(name, Interface, Member)                 an action without parameters, on each
 *   TVORX4N_GET(name, Interface, get_X, CType, Param)       a reader, on the first
 *   TVORX4N_SET(name, Interface, put_X, CType, Param)       a writer, on each
 *   TVORX4N_ACTION(name, Interface, Member, (params), (args))  a method with arguments, on each
 *   TVORX4N_QUERY(name, Interface, Member, (params), (args))   a method with results, on the first
 * A function of its own shape is a row
 *   TVORX4N_FUNCTION(result, name, (params))
 * declared from the list and written out by hand in the library.
 *
 * Values: a ViBoolean goes in as true for any non-zero value and comes out as
 * exactly 1 or 0; integers go in and out unchanged (an enum of the type
 * library as its value); a ViConstString goes in as a new string per call, a
 * null one as the empty string. A null result pointer gives
 * IVI_ERROR_NULL_POINTER ("Parameter <name> is VI_NULL.") before anything
 * else; the caller's variables receive the results only when the status is
 * not negative. A function on each input stops at the first input whose
 * status is not 0 (a warning included); a selector that names no input then
 * does nothing and gives 0, while a function on the first input refuses it.
 */
/* The lists are included in this order, after the macros they expand. */
/* clang-format off */
#define TVORX4N_UNPAREN(...) __VA_ARGS__
#define TVORX4N_FUNCTION(result, name, params) TVORX4N_API result name params;
#define TVORX4N_ROOT_METHOD(name, iface, member) TVORX4N_API ViStatus name(ViSession Vi);
#define TVORX4N_ROOT_GET(name, iface, member, type, param) TVORX4N_API ViStatus name(ViSession Vi, type* param);
#define TVORX4N_ROOT_SET(name, iface, member, type, param) TVORX4N_API ViStatus name(ViSession Vi, type param);
#define TVORX4N_METHOD(name, iface, member) \
  TVORX4N_API ViStatus name(ViSession Vi, ViConstString RepCapIdentifier);
#define TVORX4N_GET(name, iface, member, type, param) \
  TVORX4N_API ViStatus name(ViSession Vi, ViConstString RepCapIdentifier, type* param);
#define TVORX4N_SET(name, iface, member, type, param) \
  TVORX4N_API ViStatus name(ViSession Vi, ViConstString RepCapIdentifier, type param);
#define TVORX4N_ACTION(name, iface, member, params, args) \
  TVORX4N_API ViStatus name(ViSession Vi, ViConstString RepCapIdentifier, TVORX4N_UNPAREN params);
#define TVORX4N_QUERY(name, iface, member, params, args) \
  TVORX4N_API ViStatus name(ViSession Vi, ViConstString RepCapIdentifier, TVORX4N_UNPAREN params);
#include "tvorx4n_root.def"
#include "tvorx4n_input.def"
#include "tvorx4n_input_sub.def"
#include "tvorx4n_programs.def"
#undef TVORX4N_FUNCTION
#undef TVORX4N_ROOT_METHOD
#undef TVORX4N_ROOT_GET
#undef TVORX4N_ROOT_SET
#undef TVORX4N_METHOD
#undef TVORX4N_GET
#undef TVORX4N_SET
#undef TVORX4N_ACTION
#undef TVORX4N_QUERY
#undef TVORX4N_UNPAREN
/* clang-format on */

#ifdef __cplusplus
}
#endif

#endif /* TVORX4N_H */
