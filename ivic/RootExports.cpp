// The functions on the driver's own interfaces (include/tvorx4n_root.def).
#include "ivic/Exports.h"

// The rows, defined by the macros of ivic/Exports.h.
#include "include/tvorx4n_root.def"
