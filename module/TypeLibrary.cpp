// The module's type library. On this platform a library is data compiled
// into the module rather than a resource: LoadTypeLib (and so LoadRegTypeLib,
// which finds this module through the TypeLib key that registration writes)
// loads the module and asks this entry point for it.
#include "driver/TypeLibrary.h"

#include "platform/com/TypeInfo.h"

// A new reference to TorvaneOrx4nLib 1.3; E_INVALIDARG for a null pointer.
extern "C" ORX_EXPORT HRESULT DllGetTypeLib(ITypeLib** ppTLib) {
  return orx::GetTypeLibrary(ppTLib);
}
