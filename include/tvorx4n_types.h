/* The IVI/VISA C type names of the tvorx4n_ function library, for C and C++
 * clients. It needs nothing but <stdint.h>.
 *
 * Widths follow VISA (VPP-4.3.2) on 64-bit Linux: ViInt32 and ViUInt32 are
 * exactly 32 bits (never the 64-bit C `long`), ViBoolean is an unsigned
 * 16-bit value with VI_TRUE 1 and VI_FALSE 0, a session is a 32-bit handle
 * with VI_NULL 0, and a status is a signed 32-bit value: negative is an
 * error, positive a warning (or, from a function that fills a text buffer,
 * the size the text needs), VI_SUCCESS 0.
 *
 * This is the one place the names are spelled: the driver's own sources see
 * them through platform/ivi/VisaTypes.h, which includes this header.
 */
#ifndef TVORX4N_TYPES_H
#define TVORX4N_TYPES_H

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

#endif /* TVORX4N_TYPES_H */
