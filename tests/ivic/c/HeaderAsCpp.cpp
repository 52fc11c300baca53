// The public C header compiles as C++ too, with pedantic warnings, seeing
// only include/.
#include "tvorx4n.h"

static_assert(sizeof(ViSession) == 4 && sizeof(ViStatus) == 4 && sizeof(ViBoolean) == 2);
