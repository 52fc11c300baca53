// The element types of the arrays that cross the wire as lists and IEEE 488.2
// blocks, written once: each row ties a C++ type to its SAFEARRAY type
// (VARTYPE), the session's IoElementType, the typed argument that points to
// such elements (orx::IoElem) and the size letter of a block conversion.
// Every mapping between these names is a lookup in this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "io/engine/IoArgs.h"
#include "io/engine/IoInterfaces.h"
#include "platform/com/Types.h"

namespace orx {

struct ElementTypeRow {
  VARTYPE vt;
  IoElem elem;
  // The session's name of the type; none for types only the format engine takes.
  std::optional<IoElementType> sessionType;
  // The size letter that selects the type in a block conversion ("%hb"); a
  // block without a letter holds bytes.
  char blockLetter;
  // Whether blocks carry the type (strings travel in lists only).
  bool block;
  size_t size;
};

// The C++ types, in the order of the rows below.
using ElementCppTypes = std::tuple<uint8_t, int16_t, int32_t, int64_t, float, double, BSTR>;

// clang-format off
inline constexpr ElementTypeRow kElementTypes[] = {
//   VARTYPE  argument element  session type           block letter  block  size
    {VT_UI1,  IoElem::Byte,     IoElementType::Byte,   '\0',         true,  1},
    {VT_I2,   IoElem::Int16,    IoElementType::Short,  'h',          true,  2},
    {VT_I4,   IoElem::Int32,    IoElementType::Long,   'l',          true,  4},
    {VT_I8,   IoElem::Int64,    std::nullopt,          'I',          true,  8},
    {VT_R4,   IoElem::Float,    IoElementType::Float,  'z',          true,  4},
    {VT_R8,   IoElem::Double,   IoElementType::Double, 'Z',          true,  8},
    {VT_BSTR, IoElem::Bstr,     IoElementType::String, '\0',         false, sizeof(BSTR)},
};
// clang-format on

inline constexpr size_t kElementTypeCount = std::size(kElementTypes);
static_assert(std::tuple_size_v<ElementCppTypes> == kElementTypeCount);
static_assert(
    []<size_t... I>(std::index_sequence<I...>) {
      return ((sizeof(std::tuple_element_t<I, ElementCppTypes>) == kElementTypes[I].size) && ...);
    }(std::make_index_sequence<kElementTypeCount>()),
    "a row's size is not that of its C++ type");

// Each VARTYPE, session type and block letter names one row.
static_assert(
    [] {
      for (size_t i = 0; i < kElementTypeCount; ++i) {
        for (size_t j = i + 1; j < kElementTypeCount; ++j) {
          const ElementTypeRow& a = kElementTypes[i];
          const ElementTypeRow& b = kElementTypes[j];
          if (a.vt == b.vt || (a.sessionType && a.sessionType == b.sessionType) ||
              (a.block && b.block && a.blockLetter == b.blockLetter)) {
            return false;
          }
        }
      }
      return true;
    }(),
    "two rows of the element type table share a name");

namespace detail {
template <class T, size_t I = 0>
constexpr size_t ElementIndex() {
  static_assert(I < kElementTypeCount, "not an element type");
  if constexpr (std::is_same_v<std::tuple_element_t<I, ElementCppTypes>, T>) {
    return I;
  } else {
    return ElementIndex<T, I + 1>();
  }
}
}  // namespace detail

// The row of the C++ type T.
template <class T>
constexpr const ElementTypeRow& RowOf() noexcept {
  return kElementTypes[detail::ElementIndex<std::remove_cv_t<T>>()];
}

// The element types of the session's typed families (the per-type overloads
// of IIoSession): the session names them and blocks carry them.
constexpr bool IsSessionNumber(const ElementTypeRow& row) noexcept {
  return row.sessionType.has_value() && row.block;
}
template <class T>
inline constexpr bool kSessionNumber = IsSessionNumber(RowOf<T>());
inline constexpr int kSessionNumberCount = [] {
  int n = 0;
  for (const ElementTypeRow& row : kElementTypes) n += IsSessionNumber(row) ? 1 : 0;
  return n;
}();

// Calls fn(std::type_identity<T>{}, row) for the first row that matches
// (match(row) is true) and returns true; false when no row matches.
template <class Match, class Fn>
constexpr bool VisitElementType(Match&& match, Fn&& fn) {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return ((match(kElementTypes[I]) &&
             (fn(std::type_identity<std::tuple_element_t<I, ElementCppTypes>>{}, kElementTypes[I]), true)) ||
            ...);
  }
  (std::make_index_sequence<kElementTypeCount>());
}

// The row of a VARTYPE, of a session element type, of a block size letter;
// null when the table has none.
constexpr const ElementTypeRow* FindElementType(VARTYPE vt) noexcept {
  for (const ElementTypeRow& row : kElementTypes) {
    if (row.vt == vt) return &row;
  }
  return nullptr;
}
constexpr const ElementTypeRow* FindElementType(IoElementType type) noexcept {
  for (const ElementTypeRow& row : kElementTypes) {
    if (row.sessionType == type) return &row;
  }
  return nullptr;
}
constexpr const ElementTypeRow* FindBlockElementType(char letter) noexcept {
  for (const ElementTypeRow& row : kElementTypes) {
    if (row.block && row.blockLetter == letter) return &row;
  }
  return nullptr;
}

}  // namespace orx
