// The functions on a load input's programs, steps, step triggers, pulse, sine
// and memories (include/tvorx4n_programs.def).
#include "ivic/Exports.h"

// The rows, defined by the macros of ivic/Exports.h.
#include "include/tvorx4n_programs.def"
