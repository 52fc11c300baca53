// An in-process server that exists but does not load: the library it needs
// (Dependency.cpp) is not on the loader's search path.
#include "platform/com/Guid.h"
#include "platform/com/Types.h"

extern "C" int OrxComTestDependency();

extern "C" ORX_EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return OrxComTestDependency() == 1 ? CLASS_E_CLASSNOTAVAILABLE : E_UNEXPECTED;
}
