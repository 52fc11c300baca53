// The walk over member rows that checks what the compiler does not: run by a
// test over every row table of the driver. Only tests use it, so it lives
// here and not in the library.
//
// For each row: the checks of MemberRow.h (kind and name, key, the type
// library's declaration); traced names ("val" for a property's value, "*Name"
// for an [in] array, the library's name otherwise); a get's or query
// method's template holds "?" and a put's does not; a default hook has the
// command (and the response format) it sends; both formats parse; the
// template's conversions take the member's [in] values in order and with
// matching types, and a query's response format fills exactly the pointers
// its hook reads; every enum conversion finds the keyword table of the
// member's key with a keyword for every value of its enum; simulation,
// range and series data are of the kinds the body accepts. Across all rows:
// one row per member, one IID per interface, and a key used by one property
// only, by at most one get and one put of one value type.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "framework/member/MemberRow.h"

namespace orx {

// One line per problem: "<table>: <Interface>::<member>: <what>". Empty when
// every row holds.
std::vector<std::string> CheckRowTables(std::span<const RowTable> tables);

}  // namespace orx
