// The typed argument list of the formatted I/O engine.
//
// The printf/scanf-like operations take their values and their out-pointers
// from an IoArgList instead of a C variable argument list. Every argument
// remembers the C++ type it was built from, so a conversion that finds an
// argument of the wrong type (or none at all) fails with E_INVALIDARG instead
// of reading garbage:
//
//   session->Printf("VOLT %0.15lg;:CURR:RANG %{RangeType}s", {1.5, TorvaneOrx4nRangeTypeMedium});
//   int32_t n = 0;
//   session->Queryf("TRIG:ACQ:COUN?", "%d", {&n});
//
// One list serves a write format and a read format in turn (the query
// operations): the write engine consumes the values of its conversions, the
// read engine goes on with the out-pointers that follow.
//
// Integer values are accepted by any integer conversion whose width holds
// them, in signed or unsigned form (so 0xFFFFFFFFu suits "%x", while 256 does
// not suit the BYTE of "%bd"); reals take float or double, never integers;
// "%c" takes a char or an integer. Out-pointers must not be const; write
// conversions accept const and non-const pointers alike.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/Types.h"
#include "platform/os/HotPath.h"

struct SAFEARRAY;

namespace orx {

// What an argument holds.
enum class IoArgKind : uint8_t {
  Integer,    // an integer value of any width
  Real,       // a float or double value
  Char,       // a char value
  Bstr,       // a BSTR value (may be null)
  String,     // a driver string, held by value
  SafeArray,  // a SAFEARRAY* value (may be null)
  Pointer,    // a pointer to one or more elements of IoElem
};

// The element type a Pointer argument points to. CharText is `char`: a
// zero-terminated text when read-only (the "%s" value), a character buffer when
// writable (the read destinations).
enum class IoElem : uint8_t {
  Byte,         // uint8_t
  Int16,        // int16_t (short, VARIANT_BOOL)
  Int32,        // int32_t (long, int, enum values)
  Int64,        // int64_t
  Float,        // float
  Double,       // double
  CharText,     // char
  Bstr,         // BSTR
  String,       // std::string
  SafeArray,    // SAFEARRAY*
  CharTextPtr,  // char* or const char*: an array of texts or of buffers
};

namespace detail {
template <class T>
struct ElemOf;
template <>
struct ElemOf<uint8_t> {
  static constexpr IoElem kValue = IoElem::Byte;
};
template <>
struct ElemOf<int16_t> {
  static constexpr IoElem kValue = IoElem::Int16;
};
template <>
struct ElemOf<int32_t> {
  static constexpr IoElem kValue = IoElem::Int32;
};
template <>
struct ElemOf<int64_t> {
  static constexpr IoElem kValue = IoElem::Int64;
};
template <>
struct ElemOf<float> {
  static constexpr IoElem kValue = IoElem::Float;
};
template <>
struct ElemOf<double> {
  static constexpr IoElem kValue = IoElem::Double;
};
template <>
struct ElemOf<char> {
  static constexpr IoElem kValue = IoElem::CharText;
};
template <>
struct ElemOf<BSTR> {
  static constexpr IoElem kValue = IoElem::Bstr;
};
template <>
struct ElemOf<std::string> {
  static constexpr IoElem kValue = IoElem::String;
};
template <>
struct ElemOf<SAFEARRAY*> {
  static constexpr IoElem kValue = IoElem::SafeArray;
};
template <>
struct ElemOf<char*> {
  static constexpr IoElem kValue = IoElem::CharTextPtr;
};
template <>
struct ElemOf<const char*> {
  static constexpr IoElem kValue = IoElem::CharTextPtr;
};

template <class T>
concept Element = requires {
  ElemOf<T>::kValue;
};

template <class T>
concept IntegerValue = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                       !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;
}  // namespace detail

// One argument: a value or a pointer, tagged with its type.
class IoArg {
 public:
  template <detail::IntegerValue T>
  IoArg(T value) noexcept : m_kind(IoArgKind::Integer), m_unsigned(std::is_unsigned_v<T>) {
    if constexpr (std::is_unsigned_v<T>) {
      m_v.u = value;
    } else {
      m_v.i = value;
    }
  }
  template <class E>
  requires std::is_enum_v<E> IoArg(E value)
  noexcept : IoArg(static_cast<std::underlying_type_t<E>>(value)) {}
  IoArg(double value) noexcept : m_kind(IoArgKind::Real) { m_v.d = value; }
  IoArg(float value) noexcept : m_kind(IoArgKind::Real) { m_v.d = value; }
  IoArg(char value) noexcept : m_kind(IoArgKind::Char) { m_v.i = value; }
  // A zero-terminated text (the "%s" value), or a character buffer to read into.
  IoArg(const char* text) noexcept : IoArg(text, IoElem::CharText, true) {}
  IoArg(char* buffer) noexcept : IoArg(buffer, IoElem::CharText, false) {}
  IoArg(BSTR value) noexcept : m_kind(IoArgKind::Bstr) { m_v.p = value; }
  IoArg(const OLECHAR* value) noexcept : m_kind(IoArgKind::Bstr) { m_v.p = value; }
  IoArg(std::string value) : m_kind(IoArgKind::String), m_s(std::move(value)) {}
  IoArg(SAFEARRAY* value) noexcept : m_kind(IoArgKind::SafeArray) { m_v.p = value; }
  template <detail::Element T>
  IoArg(T* p) noexcept : IoArg(p, detail::ElemOf<T>::kValue, false) {}
  template <detail::Element T>
  IoArg(const T* p) noexcept : IoArg(p, detail::ElemOf<T>::kValue, true) {}
  IoArg(std::nullptr_t) = delete;  // say which pointer type is meant
  IoArg(bool) = delete;            // a VARIANT_BOOL is int16_t

  // Only a String argument holds a string to copy, move or destroy; the others
  // are copied as the plain values they are.
  IoArg(const IoArg& other)
      : m_kind(other.m_kind),
        m_elem(other.m_elem),
        m_const(other.m_const),
        m_unsigned(other.m_unsigned),
        m_v(other.m_v) {
    if (m_kind == IoArgKind::String) new (&m_s) std::string(other.m_s);
  }
  IoArg(IoArg&& other) noexcept
      : m_kind(other.m_kind),
        m_elem(other.m_elem),
        m_const(other.m_const),
        m_unsigned(other.m_unsigned),
        m_v(other.m_v) {
    if (m_kind == IoArgKind::String) new (&m_s) std::string(std::move(other.m_s));
  }
  IoArg& operator=(const IoArg& other) {
    if (this != &other) *this = IoArg(other);
    return *this;
  }
  IoArg& operator=(IoArg&& other) noexcept {
    if (this != &other) {
      this->~IoArg();
      new (this) IoArg(std::move(other));
    }
    return *this;
  }
  ~IoArg() {
    if (m_kind == IoArgKind::String) m_s.~basic_string();
  }

  IoArgKind Kind() const noexcept { return m_kind; }
  IoElem Elem() const noexcept { return m_elem; }
  bool IsConst() const noexcept { return m_const; }
  bool IsUnsigned() const noexcept { return m_unsigned; }
  int64_t Int() const noexcept { return m_v.i; }
  uint64_t UInt() const noexcept { return m_v.u; }
  double Real() const noexcept { return m_v.d; }
  const void* Ptr() const noexcept { return m_v.p; }
  // The string of a String argument (only then).
  const std::string& Str() const noexcept { return m_s; }

 private:
  IoArg(const void* p, IoElem elem, bool isConst) noexcept
      : m_kind(IoArgKind::Pointer), m_elem(elem), m_const(isConst) {
    m_v.p = p;
  }

  IoArgKind m_kind;
  IoElem m_elem = IoElem::Byte;
  bool m_const = false;
  bool m_unsigned = false;
  union Value {
    int64_t i = 0;
    uint64_t u;
    double d;
    const void* p;
  } m_v;
  union {
    std::string m_s;  // String only
  };
};

// An ordered list of arguments with a read position. The engine takes
// arguments from the front; what it has taken stays taken, so the next engine
// call on the same list continues behind them.
//
// Up to kInline arguments live inside the list itself, so the argument list
// of an ordinary command costs no heap allocation; longer lists move to the heap.
class IoArgList {
 public:
  static constexpr std::size_t kInline = 4;

  IoArgList() noexcept {}
  // Inline, as Append: every member call builds a list.
  ORX_HOT_PATH IoArgList(std::initializer_list<IoArg> args) {
    if (args.size() > kInline) {
      AssignHeap(args);
      return;
    }
    try {
      for (const IoArg& arg : args) {
        new (Inline() + m_count) IoArg(arg);
        ++m_count;
      }
    } catch (...) {
      DestroyInline();  // no destructor runs for a constructor that throws
      throw;
    }
  }
  explicit IoArgList(std::vector<IoArg> args) noexcept : m_heap(std::move(args)), m_onHeap(true) {}
  IoArgList(const IoArgList& other);
  IoArgList(IoArgList&& other) noexcept;
  IoArgList& operator=(const IoArgList& other);
  IoArgList& operator=(IoArgList&& other) noexcept;
  ~IoArgList() { DestroyInline(); }

  // Adds an argument at the end (for lists built from data, such as a row of
  // parameters).
  void Append(IoArg arg) {
    if (!m_onHeap && m_count < kInline) {
      new (Inline() + m_count) IoArg(std::move(arg));
      ++m_count;
      return;
    }
    AppendToHeap(std::move(arg));
  }

  std::size_t Remaining() const noexcept { return Size() - m_next; }
  // The next argument, or null when the list is used up; consumes it.
  const IoArg* Next() noexcept { return m_next < Size() ? Data() + m_next++ : nullptr; }

  // Takers: each consumes one argument and fails with E_INVALIDARG (leaving
  // the output alone) when the list is used up or the argument has another type.

  // An integer value that fits `bits` bits (8, 16, 32 or 64) signed or unsigned,
  // returned sign-extended from that width.
  [[nodiscard]] HRESULT TakeInteger(int bits, int64_t* value) noexcept;
  // A float or double value.
  [[nodiscard]] HRESULT TakeReal(double* value) noexcept;
  // A char, or an integer of which the low 8 bits count.
  [[nodiscard]] HRESULT TakeChar(char* value) noexcept;
  // A zero-terminated text: a char pointer (possibly null) or a driver string.
  [[nodiscard]] HRESULT TakeText(const char** text, std::size_t* length) noexcept;
  // A BSTR value (possibly null).
  [[nodiscard]] HRESULT TakeBstr(const OLECHAR** value) noexcept;
  // A SAFEARRAY* value (possibly null).
  [[nodiscard]] HRESULT TakeSafeArray(SAFEARRAY** value) noexcept;
  // A pointer to elements of type elem, possibly null; writable when `out`.
  [[nodiscard]] HRESULT TakePointer(IoElem elem, bool out, const void** p) noexcept;

  template <detail::Element T>
  [[nodiscard]] HRESULT TakeOut(T** p) noexcept {
    const void* raw = nullptr;
    HRESULT hr = TakePointer(detail::ElemOf<T>::kValue, true, &raw);
    if (hr >= 0) *p = static_cast<T*>(const_cast<void*>(raw));
    return hr;
  }
  template <detail::Element T>
  [[nodiscard]] HRESULT TakeIn(const T** p) noexcept {
    const void* raw = nullptr;
    HRESULT hr = TakePointer(detail::ElemOf<T>::kValue, false, &raw);
    if (hr >= 0) *p = static_cast<const T*>(raw);
    return hr;
  }

 private:
  IoArg* Inline() noexcept { return std::launder(reinterpret_cast<IoArg*>(m_inline)); }
  const IoArg* Inline() const noexcept { return std::launder(reinterpret_cast<const IoArg*>(m_inline)); }
  const IoArg* Data() const noexcept { return m_onHeap ? m_heap.data() : Inline(); }
  std::size_t Size() const noexcept { return m_onHeap ? m_heap.size() : m_count; }
  void DestroyInline() noexcept {
    for (std::size_t i = 0; i < m_count; ++i) Inline()[i].~IoArg();
    m_count = 0;
  }
  // The list of more than kInline arguments, on the heap.
  void AssignHeap(std::initializer_list<IoArg> args);
  // Append once the inline room is used up.
  void AppendToHeap(IoArg arg);
  // Copies or moves the arguments of other into this empty list.
  void CopyFrom(const IoArgList& other);
  void MoveFrom(IoArgList& other) noexcept;

  alignas(IoArg) unsigned char m_inline[kInline * sizeof(IoArg)];
  std::size_t m_count = 0;  // arguments in m_inline
  std::vector<IoArg> m_heap;
  bool m_onHeap = false;
  std::size_t m_next = 0;
};

// The two takes of the usual member calls (a real to write, a pointer to
// read into) are inline.
inline HRESULT IoArgList::TakeReal(double* value) noexcept {
  const IoArg* arg = Next();
  if (!arg || arg->Kind() != IoArgKind::Real) return E_INVALIDARG;
  *value = arg->Real();
  return S_OK;
}

inline HRESULT IoArgList::TakePointer(IoElem elem, bool out, const void** p) noexcept {
  const IoArg* arg = Next();
  if (!arg || arg->Kind() != IoArgKind::Pointer || arg->Elem() != elem || (out && arg->IsConst())) {
    return E_INVALIDARG;
  }
  *p = arg->Ptr();
  return S_OK;
}

}  // namespace orx
