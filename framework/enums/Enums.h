// The enumerations of the driver's type library TorvaneOrx4nLib 1.3, as the
// framework's keyword tables and enum conversion use them.
//
// Each is a 32-bit signed integer type; the values are the numbers that cross
// the COM boundary and the IVI-C functions, in declaration order. They are
// declared once, in the public header made from include/TorvaneOrx4nEnums.def;
// the SCPI keywords that stand for them live in the keyword tables
// (EnumTables.h). That header needs nothing but <cstdint>.
#pragma once

#include "include/TorvaneOrx4nEnums.h"
