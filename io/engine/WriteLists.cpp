// The list conversions of the formatted I/O engine: numbers, strings and
// enum keywords from a SAFEARRAY or from a pointer with a count, with a
// separator between the elements.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "io/engine/ElementTypes.h"
#include "io/engine/WriteEngine.h"
#include "platform/com/SafeArray.h"

using orx::IoArgList;
using namespace orx::fmt;

namespace {

// Takes the SAFEARRAY of a list: one dimension, lower bound 0, element type vt;
// the count of the format limits it when it is at least 1 and smaller.
[[nodiscard]] HRESULT TakeSafeArrayList(IoArgList& args, VARTYPE vt, int32_t formatCount, ArrayArg& a) {
  // The array comes out locked, and every return after the lock succeeds is S_OK, so the caller's
  // WriteElements always reaches the Unlock that releases it.
  SAFEARRAY* psa = nullptr;
  if (HRESULT hr = args.TakeSafeArray(&psa); FAILED(hr)) return hr;
  // Only a one-dimensional, zero-based array whose element type is exactly vt is accepted;
  // anything else fails with E_INVALIDARG before the lock is taken.
  if (!psa || SafeArrayGetDim(psa) != 1) return E_INVALIDARG;
  LONG lower = 0, upper = 0;
  VARTYPE actual = VT_EMPTY;
  if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || lower != 0) return E_INVALIDARG;
  if (FAILED(SafeArrayGetVartype(psa, &actual)) || actual != vt) return E_INVALIDARG;
  if (HRESULT hr = SafeArrayGetUBound(psa, 1, &upper); FAILED(hr)) return hr;
  void* data = nullptr;
  if (HRESULT hr = SafeArrayAccessData(psa, &data); FAILED(hr)) return hr;
  a.psa = psa;
  a.data = data;
  // The sum is taken in 64 bits so the largest upper bound cannot overflow; an empty array (upper
  // -1) gives 0. With upper 9 the count is 10: a format count of 4 cuts it to 4, while 0 or 20
  // leaves it at 10.
  a.count = static_cast<size_t>(int64_t{upper} + 1);
  if (formatCount >= 1 && static_cast<size_t>(formatCount) < a.count) a.count = formatCount;
  return S_OK;
}

// The list argument: a SAFEARRAY with "$S", else a pointer that needs a count.
template <class E>
[[nodiscard]] HRESULT TakeListArgument(const WriteSpec& s, IoArgList& args, VARTYPE vt, int32_t count,
                                       ArrayArg& a) {
  // Without "$S" the argument is a plain pointer, so the format's count is the only length; 0
  // writes nothing and a negative count fails.
  if (s.safeArray) return TakeSafeArrayList(args, vt, count, a);
  if (count < 0) return E_UNEXPECTED;
  const E* p = nullptr;
  if (HRESULT hr = args.TakeIn<E>(&p); FAILED(hr)) return hr;
  if (!p) return E_INVALIDARG;
  a.data = p;
  a.count = static_cast<size_t>(count);
  return S_OK;
}

// Writes each element with writeOne, separated by the separator; unlocks the
// array at the end. The result is the first failure, else the unlock's.
template <class E, class WriteOne>
[[nodiscard]] HRESULT WriteElements(IIoBuffer* sink, const WriteSpec& s, ArrayArg& a, WriteOne writeOne) {
  HRESULT hr = S_OK;
  const E* elements = static_cast<const E*>(a.data);
  // The loop stops at the first failing element, and a separator goes only between elements: three
  // elements get two separators, and one element gets none.
  for (size_t i = 0; i < a.count && SUCCEEDED(hr); ++i) {
    hr = writeOne(elements[i]);
    if (SUCCEEDED(hr) && i + 1 < a.count) hr = sink->WriteChar(s.separator, false);
  }
  // Unlock runs after a failure too, so a locked SAFEARRAY is released on every path.
  HRESULT unlock = a.Unlock();
  return FAILED(hr) ? hr : unlock;
}

template <class E>
[[nodiscard]] HRESULT WriteNumberList(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  ArrayArg a;
  // RowOf<E>().vt is the element type a SAFEARRAY of E must declare.
  if (HRESULT hr = TakeListArgument<E>(s, args, orx::RowOf<E>().vt, count, a); FAILED(hr)) return hr;
  return WriteElements<E>(sink, s, a, [&](E e) {
    Number n;
    // real chooses the real or the integer conversions, and bits carries the element width, e.g. 8
    // for uint8_t and 32 for float; integers widen to int64_t, so uint8_t values stay
    // non-negative.
    n.real = std::is_floating_point_v<E>;
    n.bits = static_cast<int>(8 * sizeof(E));
    if constexpr (std::is_floating_point_v<E>) {
      n.d = static_cast<double>(e);
    } else {
      n.i = static_cast<int64_t>(e);
    }
    return WriteNumberValue(sink, s, f, n);
  });
}

}  // namespace

namespace orx::fmt {

[[nodiscard]] HRESULT WriteIntegerListToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  // The size letter picks the element type: 'b' unsigned bytes, 'I' 64-bit, 'h' 16-bit, and any
  // other letter 32-bit.
  switch (s.size) {
    case 'b':
      return WriteNumberList<uint8_t>(sink, s, args);
    case 'I':
      return WriteNumberList<int64_t>(sink, s, args);
    case 'h':
      return WriteNumberList<int16_t>(sink, s, args);
    default:
      return WriteNumberList<int32_t>(sink, s, args);
  }
}

[[nodiscard]] HRESULT WriteRealListToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  // Only 'l' or 'L' reads doubles; every other size reads floats.
  if (s.size == 'l' || s.size == 'L') return WriteNumberList<double>(sink, s, args);
  return WriteNumberList<float>(sink, s, args);
}

[[nodiscard]] HRESULT WriteStringListToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  // This check comes before ResolveStars, so no argument is taken. With "$S" only BSTR lists pass,
  // which means the VT_EMPTY given to the other kinds below is never compared with an array's
  // type.
  if (s.safeArray && s.strKind != 'B') return E_UNEXPECTED;
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  ArrayArg a;
  if (s.strKind == 'B') {
    if (HRESULT hr = TakeListArgument<BSTR>(s, args, orx::RowOf<BSTR>().vt, count, a); FAILED(hr)) return hr;
    return WriteElements<BSTR>(sink, s, a, [&](BSTR e) { return WriteBstrText(sink, s, f, e); });
  }
  if (s.strKind == 'C') {
    if (HRESULT hr = TakeListArgument<std::string>(s, args, VT_EMPTY, count, a); FAILED(hr)) return hr;
    return WriteElements<std::string>(sink, s, a,
                                      [&](const std::string& e) { return WriteClientText(sink, s, f, e); });
  }
  if (HRESULT hr = TakeListArgument<const char*>(s, args, VT_EMPTY, count, a); FAILED(hr)) return hr;
  return WriteElements<const char*>(sink, s, a, [&](const char* e) {
    // A null element fails the whole list with E_INVALIDARG, but the elements before it have
    // already gone to the sink.
    return e ? WriteClientText(sink, s, f, std::string_view(e)) : E_INVALIDARG;
  });
}

[[nodiscard]] HRESULT WriteEnumListToken(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s,
                                         IoArgList& args) {
  // A missing formatter or enum name fails before any argument is taken.
  if (!enums || s.enumName.empty()) return E_INVALIDARG;
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  ArrayArg a;
  // VARIANT_BOOL lists hold 16-bit elements; every other enum list is read as 32-bit.
  if (s.enumName == "VARIANT_BOOL") {
    if (HRESULT hr = TakeListArgument<int16_t>(s, args, orx::RowOf<int16_t>().vt, count, a); FAILED(hr))
      return hr;
    return WriteElements<int16_t>(sink, s, a,
                                  [&](int16_t e) { return WriteEnumValue(sink, enums, s, f, e); });
  }
  if (HRESULT hr = TakeListArgument<int32_t>(s, args, orx::RowOf<int32_t>().vt, count, a); FAILED(hr))
    return hr;
  return WriteElements<int32_t>(sink, s, a, [&](int32_t e) { return WriteEnumValue(sink, enums, s, f, e); });
}

}  // namespace orx::fmt
