// The fixed identities of the module: its classes, its type library and its AppID.
#pragma once

#include "platform/com/Guid.h"

namespace orx {

// The creatable driver class TorvaneOrx4n.
inline constexpr CLSID CLSID_TorvaneOrx4n = com::MakeGuid("{83644C2A-C950-46BA-8B38-87F92B47C3E8}");
// The input class TorvaneOrx4nInput (registered, made only by the driver).
inline constexpr CLSID CLSID_TorvaneOrx4nInput = com::MakeGuid("{71F49954-C297-45A4-833E-7434166ED581}");
// The type library TorvaneOrx4nLib, version 1.3.
inline constexpr GUID LIBID_TorvaneOrx4nLib = com::MakeGuid("{E1DE53E9-1D8B-4104-ABA3-9BBD49550465}");
// The module's AppID; the registration writes it in lower case.
inline constexpr GUID APPID_TorvaneOrx4nLib = com::MakeGuid("{E05B3FB7-059C-4AD1-8567-98FBF7DDBFF8}");

}  // namespace orx
