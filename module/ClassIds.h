// The fixed identities of the module: its classes, its type library and its
// AppID, as the module's code names them. They are defined once, with the
// type library (include/TorvaneOrx4nLib.def).
#pragma once

#include "include/TorvaneOrx4nIds.h"

namespace orx {

// The creatable driver class TorvaneOrx4n.
using ::CLSID_TorvaneOrx4n;
// The input class TorvaneOrx4nInput (registered, made only by the driver).
using ::CLSID_TorvaneOrx4nInput;
// The type library TorvaneOrx4nLib, version 1.3.
using ::LIBID_TorvaneOrx4nLib;
// The module's AppID; the registration writes it in lower case.
using ::APPID_TorvaneOrx4nLib;

}  // namespace orx
