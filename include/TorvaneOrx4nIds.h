// The fixed identities of the driver's type library, made from
// TorvaneOrx4nLib.def: LIBID_TorvaneOrx4nLib, the class identifiers
// CLSID_TorvaneOrx4n and CLSID_TorvaneOrx4nInput, and the module's AppID
// APPID_TorvaneOrx4nLib. The registry scripts, the class objects and the
// error information of both classes use these and no other copy.
#pragma once

#include "platform/com/Guid.h"

// clang-format off
#define ORX_LIBRARY(name, libid, major, minor, lcid, help, helpFile, helpContext) \
  inline constexpr GUID LIBID_##name = com::MakeGuid(libid);
#define ORX_COCLASS(name, clsid, creatable, help) inline constexpr CLSID CLSID_##name = com::MakeGuid(clsid);
#define ORX_APPID(name, appid) inline constexpr GUID APPID_##name = com::MakeGuid(appid);
#include "TorvaneOrx4nLib.def"
// clang-format on
