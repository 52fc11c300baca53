// The fixed identities of the module: its classes, its type library and its AppID.
#pragma once

#include "framework/DriverClass.h"
#include "platform/com/Guid.h"

namespace orx {

// The creatable driver class TorvaneOrx4n; the framework names it as the
// source of its errors, so there is one definition.
using ::CLSID_TorvaneOrx4n;
// The input class TorvaneOrx4nInput (registered, made only by the driver).
inline constexpr CLSID CLSID_TorvaneOrx4nInput = com::MakeGuid("{71F49954-C297-45A4-833E-7434166ED581}");
// The type library TorvaneOrx4nLib, version 1.3.
inline constexpr GUID LIBID_TorvaneOrx4nLib = com::MakeGuid("{E1DE53E9-1D8B-4104-ABA3-9BBD49550465}");
// The module's AppID; the registration writes it in lower case.
inline constexpr GUID APPID_TorvaneOrx4nLib = com::MakeGuid("{E05B3FB7-059C-4AD1-8567-98FBF7DDBFF8}");

}  // namespace orx
