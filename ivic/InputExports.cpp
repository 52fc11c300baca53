// The functions on a load input's main interface (include/tvorx4n_input.def).
#include "ivic/Exports.h"

// The rows, defined by the macros of ivic/Exports.h.
#include "include/tvorx4n_input.def"
