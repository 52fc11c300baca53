/* The installed C header, generated from the export lists, against the lists
 * themselves, compiled as C11: every function of the lists is declared there
 * (the table below takes each one's address before anything else here
 * declares it), with the parameter types its family gives (the
 * redeclarations below conflict otherwise), and every status and attribute
 * ID has the list's value. */
#include "tvorx4n.h"

/* Each entry turns a function's address into one generic function-pointer type, so functions of
   any signature fit in one array. Compiled as C11, which has no implicit declarations, `& name`
   fails to compile unless the header already declared name. */
#define TVORX4N_ADDRESS(name) (void (*)(void)) & name,
/* The family macros for the table keep only the function's name and drop every other argument, so
   here the lists contribute addresses alone. */
#define TVORX4N_FUNCTION(result, name, params) TVORX4N_ADDRESS(name)
#define TVORX4N_ROOT_METHOD(name, iface, member) TVORX4N_ADDRESS(name)
#define TVORX4N_ROOT_GET(name, iface, member, type, param) TVORX4N_ADDRESS(name)
#define TVORX4N_ROOT_SET(name, iface, member, type, param) TVORX4N_ADDRESS(name)
#define TVORX4N_METHOD(name, iface, member) TVORX4N_ADDRESS(name)
#define TVORX4N_GET(name, iface, member, type, param) TVORX4N_ADDRESS(name)
#define TVORX4N_SET(name, iface, member, type, param) TVORX4N_ADDRESS(name)
#define TVORX4N_ACTION(name, iface, member, params, args) TVORX4N_ADDRESS(name)
#define TVORX4N_QUERY(name, iface, member, params, args) TVORX4N_ADDRESS(name)
/* TVORX4N_FUNCTION is defined again, with the same body, after each of the first three lists. An
   identical redefinition is valid C, so each line compiles while the macro still holds this body
   and restores it if a list undefined it. */
void (*const tvorx4n_declared[])(void) = {
#include "tvorx4n_sessions.def"
#define TVORX4N_FUNCTION(result, name, params) TVORX4N_ADDRESS(name)
#include "tvorx4n_inherent.def"
#define TVORX4N_FUNCTION(result, name, params) TVORX4N_ADDRESS(name)
#include "tvorx4n_attributes.def"
#define TVORX4N_FUNCTION(result, name, params) TVORX4N_ADDRESS(name)
#include "tvorx4n_input.def"
#include "tvorx4n_input_sub.def"
#include "tvorx4n_programs.def"
#include "tvorx4n_root.def"
};
#undef TVORX4N_FUNCTION
#undef TVORX4N_ROOT_METHOD
#undef TVORX4N_ROOT_GET
#undef TVORX4N_ROOT_SET
#undef TVORX4N_METHOD
#undef TVORX4N_GET
#undef TVORX4N_SET
#undef TVORX4N_ACTION
#undef TVORX4N_QUERY

/* The lists wrap an action's or query's extra parameters in parentheses. Unwrapping them here lets
   `(ViInt32 a, ViReal64 b)` follow the session and identifier parameters as `ViInt32 a, ViReal64
   b`. */
#define TVORX4N_UNPAREN(...) __VA_ARGS__
#define TVORX4N_FUNCTION(result, name, params) result name params;
/* Root entries take only the session, while the other families also take RepCapIdentifier. GET
   gets a pointer to its type and SET gets the value itself. If any of these disagrees with the
   header's prototype, the two declarations conflict and compilation stops. */
#define TVORX4N_ROOT_METHOD(name, iface, member) ViStatus name(ViSession Vi);
#define TVORX4N_ROOT_GET(name, iface, member, type, param) ViStatus name(ViSession Vi, type* param);
#define TVORX4N_ROOT_SET(name, iface, member, type, param) ViStatus name(ViSession Vi, type param);
#define TVORX4N_METHOD(name, iface, member) ViStatus name(ViSession Vi, ViConstString RepCapIdentifier);
#define TVORX4N_GET(name, iface, member, type, param) \
  ViStatus name(ViSession Vi, ViConstString RepCapIdentifier, type* param);
#define TVORX4N_SET(name, iface, member, type, param) \
  ViStatus name(ViSession Vi, ViConstString RepCapIdentifier, type param);
#define TVORX4N_ACTION(name, iface, member, params, args) \
  ViStatus name(ViSession Vi, ViConstString RepCapIdentifier, TVORX4N_UNPAREN params);
#define TVORX4N_QUERY(name, iface, member, params, args) \
  ViStatus name(ViSession Vi, ViConstString RepCapIdentifier, TVORX4N_UNPAREN params);
#include "tvorx4n_sessions.def"
#define TVORX4N_FUNCTION(result, name, params) result name params;
#include "tvorx4n_inherent.def"
#define TVORX4N_FUNCTION(result, name, params) result name params;
#include "tvorx4n_attributes.def"
#define TVORX4N_FUNCTION(result, name, params) result name params;
#include "tvorx4n_input.def"
#include "tvorx4n_input_sub.def"
#include "tvorx4n_programs.def"
#include "tvorx4n_root.def"

/* The status is cast to ViStatus so that the comparison is made in the header's status type. The
   stringized name is the assertion's message, and hresult and text go unused. */
#define TVORX4N_STATUS(name, status, hresult, text) _Static_assert(name == (ViStatus)(status), #name);
#define TVORX4N_STATUS_NO_HRESULT(name, status, text) _Static_assert(name == (ViStatus)(status), #name);
#include "tvorx4n_status.def"
/* The attributes list is read a third time with the declaring TVORX4N_FUNCTION still defined. Any
   function entries it holds are declared again, which C allows when the declarations match. */
#define TVORX4N_ATTRIBUTE(constant, id, type, access, iface, property, scope) \
  _Static_assert(constant == (id), #constant);
#define TVORX4N_ATTRIBUTE_CONSTANT(constant, id, type, access, value) \
  _Static_assert(constant == (id), #constant);
#include "tvorx4n_attributes.def"
