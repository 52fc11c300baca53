/* The IVI/VISA C type names used by the IVI-C function library.
 *
 * Widths follow the VISA specification (VPP-4.3.2) for 64-bit Linux: ViInt32
 * and ViUInt32 are exactly 32 bits (never the 64-bit C `long`), ViBoolean is
 * an unsigned 16-bit value with VI_TRUE 1 and VI_FALSE 0, and a session handle
 * is a 32-bit object number. The header is plain C as well as C++.
 *
 * Clients get the same names from the public include/tvorx4n_types.h, which
 * cannot include a platform header. The two spell every name exactly alike
 * (C and C++ accept an identical typedef or macro twice, and refuse a
 * different one), and every source of ivic/ includes both, so a change to one
 * that is not made to the other fails the build.
 */
#ifndef ORX_PLATFORM_IVI_VISATYPES_H
#define ORX_PLATFORM_IVI_VISATYPES_H

#include <stdint.h>

typedef int8_t ViInt8;
typedef uint8_t ViUInt8;
typedef int16_t ViInt16;
typedef uint16_t ViUInt16;
typedef int32_t ViInt32;
typedef uint32_t ViUInt32;
typedef int64_t ViInt64;
typedef uint64_t ViUInt64;
typedef float ViReal32;
typedef double ViReal64;
typedef uint16_t ViBoolean;
typedef char ViChar;
typedef unsigned char ViByte;
typedef void* ViAddr;

typedef ViChar* ViString;
typedef const ViChar* ViConstString;
typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;

typedef int32_t ViStatus;
typedef uint32_t ViObject;
typedef ViObject ViSession;
typedef uint32_t ViAttr;

typedef ViInt8* ViPInt8;
typedef ViUInt8* ViPUInt8;
typedef ViInt16* ViPInt16;
typedef ViUInt16* ViPUInt16;
typedef ViInt32* ViPInt32;
typedef ViUInt32* ViPUInt32;
typedef ViInt64* ViPInt64;
typedef ViUInt64* ViPUInt64;
typedef ViReal32* ViPReal32;
typedef ViReal64* ViPReal64;
typedef ViBoolean* ViPBoolean;
typedef ViChar* ViPChar;
typedef ViByte* ViPByte;
typedef ViAddr* ViPAddr;
typedef ViString* ViPString;
typedef ViStatus* ViPStatus;
typedef ViSession* ViPSession;
typedef ViAttr* ViPAttr;

#define VI_SUCCESS ((ViStatus)0)
#define VI_ERROR ((ViStatus)(-2147483647 - 1))
#define VI_NULL 0
#define VI_TRUE ((ViBoolean)1)
#define VI_FALSE ((ViBoolean)0)

#endif /* ORX_PLATFORM_IVI_VISATYPES_H */
