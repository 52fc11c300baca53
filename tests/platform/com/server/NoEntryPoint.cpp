// A module that loads but is no in-process server: it exports no
// DllGetClassObject.
#include "platform/com/Types.h"

extern "C" ORX_EXPORT int OrxComTestNotAServer() {
  return 1;
}
