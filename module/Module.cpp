// Entry points of libtvorx4n.so that a COM client's activation calls.
#include "platform/com/Object.h"

// S_OK when no object of the module is alive and no client holds the server
// locked, so the module may be unloaded; S_FALSE otherwise.
extern "C" ORX_EXPORT HRESULT DllCanUnloadNow() { return com::ModuleLockCount() == 0 ? S_OK : S_FALSE; }
