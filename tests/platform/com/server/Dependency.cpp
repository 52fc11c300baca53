// A library that the missing-dependency module needs; it is built where the
// loader does not look, so that module fails to load.
#include "platform/com/Types.h"

extern "C" ORX_EXPORT int OrxComTestDependency() {
  return 1;
}
