// The 15 enumerations of the driver's type library TorvaneOrx4nLib 1.3, made
// from TorvaneOrx4nEnums.def: each a 32-bit signed integer type whose values
// are the numbers that cross the COM interfaces and the IVI-C functions.
// Needs nothing but <cstdint>, so every layer from framework/ up can use it.
#pragma once

#include <cstdint>

// clang-format off
#define ORX_ENUM(name, guid) enum name : int32_t {
#define ORX_ENUM_VALUE(type, name, value) name = value,
#define ORX_END_ENUM(name) };
#include "TorvaneOrx4nEnums.def"
// clang-format on
