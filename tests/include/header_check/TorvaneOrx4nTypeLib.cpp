// TorvaneOrx4nTypeLib.h compiles on its own, with nothing of the repository but include/ and
// platform/ on the include path.
#include "TorvaneOrx4nTypeLib.h"
