// The functions on a load input's regulation-mode interfaces and arbitrary
// curve (include/tvorx4n_input_sub.def).
#include "ivic/Exports.h"

// The rows, defined by the macros of ivic/Exports.h.
#include "include/tvorx4n_input_sub.def"
