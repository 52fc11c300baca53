// The classes of the test server module (server/ComTestServer.cpp).
#pragma once

#include "platform/com/Guid.h"

namespace comtest {

// Served: an object answering IUnknown and ISupportErrorInfo.
inline constexpr CLSID kServedClass = com::MakeGuid("{6A0C1F52-3D2B-4C84-9B61-1F2E3D4C5B01}");
// Known to the module but without a class object, as a class that is only
// registered: DllGetClassObject refuses it.
inline constexpr CLSID kRefusedClass = com::MakeGuid("{6A0C1F52-3D2B-4C84-9B61-1F2E3D4C5B02}");

}  // namespace comtest
