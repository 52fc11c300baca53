// The class objects of the VISA COM classes this library implements (the
// global resource manager and the formatted I/O component), for the
// library's own use: the library does not export these functions, so no
// installed header declares them.
#pragma once

#include "platform/com/Guid.h"
#include "platform/com/Types.h"

namespace visa {

// The class object of CLSID_ResourceManager, CLSID_ResourceManagerAlt or
// CLSID_FormattedIO488; CLASS_E_CLASSNOTAVAILABLE for any other.
[[nodiscard]] HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept;

// Makes the three classes creatable in this process with CoCreateInstance
// (CoRegisterClassObject), once; later calls do nothing.
[[nodiscard]] HRESULT RegisterClassObjects() noexcept;

}  // namespace visa
