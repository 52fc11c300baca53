// Defines the exported functions of an export list from its rows: include
// this header, then the list (include/tvorx4n_root.def and the others). Each
// family's body is ivic::Call (ivic/Families.h); a TVORX4N_FUNCTION row is
// written out by hand next to the include. include/tvorx4n.h declares the
// same rows, so a definition that strays from its declaration does not build.
#pragma once

#include "include/TorvaneOrx4n.h"
#include "include/tvorx4n.h"
#include "ivic/Families.h"
#include "platform/com/Types.h"

// Strips the parentheses that a row puts around its params or args, so "(ViReal64 Min, ViReal64
// Max)" becomes a bare parameter list.
#define TVORX4N_UNPAREN(...) __VA_ARGS__
// Expands to nothing, so this header defines no function for such a row; its definition is written
// by hand next to the include.
#define TVORX4N_FUNCTION(result, name, params)
// Has no selector, so it passes nullptr with Reach::Session and runs the member on the session's
// driver object. The empty names string reflects that there are no arguments.
#define TVORX4N_ROOT_METHOD(name, iface, member)                                     \
  extern "C" ORX_EXPORT ViStatus name(ViSession Vi) {                                \
    return ivic::Call(Vi, nullptr, ivic::Reach::Session, &iface::member, #name, ""); \
  }
// #param spells the pointer's name, which is used in "Parameter <name> is VI_NULL." when the
// caller passes null.
#define TVORX4N_ROOT_GET(name, iface, member, type, param)                                      \
  extern "C" ORX_EXPORT ViStatus name(ViSession Vi, type* param) {                              \
    return ivic::Call(Vi, nullptr, ivic::Reach::Session, &iface::member, #name, #param, param); \
  }
#define TVORX4N_ROOT_SET(name, iface, member, type, param)                                      \
  extern "C" ORX_EXPORT ViStatus name(ViSession Vi, type param) {                               \
    return ivic::Call(Vi, nullptr, ivic::Reach::Session, &iface::member, #name, #param, param); \
  }
// Uses Reach::Each, so the member runs on every input the selector names and stops after the first
// status other than 0.
#define TVORX4N_METHOD(name, iface, member)                                                \
  extern "C" ORX_EXPORT ViStatus name(ViSession Vi, ViConstString RepCapIdentifier) {      \
    return ivic::Call(Vi, RepCapIdentifier, ivic::Reach::Each, &iface::member, #name, ""); \
  }
// Uses Reach::First, so a selector naming several inputs still reads only the first one.
#define TVORX4N_GET(name, iface, member, type, param)                                                  \
  extern "C" ORX_EXPORT ViStatus name(ViSession Vi, ViConstString RepCapIdentifier, type* param) {     \
    return ivic::Call(Vi, RepCapIdentifier, ivic::Reach::First, &iface::member, #name, #param, param); \
  }
// Writes the same value to each named input in order, so inputs before a failing one keep the new
// value.
#define TVORX4N_SET(name, iface, member, type, param)                                                 \
  extern "C" ORX_EXPORT ViStatus name(ViSession Vi, ViConstString RepCapIdentifier, type param) {     \
    return ivic::Call(Vi, RepCapIdentifier, ivic::Reach::Each, &iface::member, #name, #param, param); \
  }
// #args spells the parenthesized list, for example "(Min, Max)", and NthName splits it by position
// to name a null result.
#define TVORX4N_ACTION(name, iface, member, params, args)                                    \
  extern "C" ORX_EXPORT ViStatus name(ViSession Vi, ViConstString RepCapIdentifier,          \
                                      TVORX4N_UNPAREN params) {                              \
    return ivic::Call(Vi, RepCapIdentifier, ivic::Reach::Each, &iface::member, #name, #args, \
                      TVORX4N_UNPAREN args);                                                 \
  }
// Uses Reach::First, like GET: any result pointers are filled from the first named input only.
#define TVORX4N_QUERY(name, iface, member, params, args)                                      \
  extern "C" ORX_EXPORT ViStatus name(ViSession Vi, ViConstString RepCapIdentifier,           \
                                      TVORX4N_UNPAREN params) {                               \
    return ivic::Call(Vi, RepCapIdentifier, ivic::Reach::First, &iface::member, #name, #args, \
                      TVORX4N_UNPAREN args);                                                  \
  }
