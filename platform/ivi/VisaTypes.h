/* The IVI/VISA C type names (ViStatus, ViSession, ViInt32, ViReal64,
 * ViBoolean, ViChar, ViConstString, ViAttr ...) for the driver's own sources.
 *
 * They are spelled once, in the public include/tvorx4n_types.h, which C and
 * C++ clients compile against with nothing but <stdint.h>; this header takes
 * them from there. That header is a leaf of the tree (plain C, no include of
 * the repository), so the platform layer may use it.
 */
#ifndef ORX_PLATFORM_IVI_VISATYPES_H
#define ORX_PLATFORM_IVI_VISATYPES_H

#include "tvorx4n_types.h"

#endif /* ORX_PLATFORM_IVI_VISATYPES_H */
