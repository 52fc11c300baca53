/*
 * Implements VARIANT lifetime and type conversion. VariantChangeType reads through one level of
 * VT_BYREF with Dereference into a non-owning view, lets Convert build a fresh owned result from
 * it, and only then clears and overwrites the destination. Numeric conversions pass through the
 * Number triple: ReadNumber, or ParseNumber for strings, loads it, and ToInteger, ToReal or IsZero
 * produce the target with range checks from kIntegerTypes. FormatText and FormatReal carry values
 * the other way, into text. VariantClear, VariantCopy and VariantChangeType check tags with
 * IsValidTag before freeing or copying anything.
 */
#include "platform/com/Variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/com/Dispatch.h"
#include "platform/com/Exceptions.h"
#include "platform/os/Text.h"

namespace {

// VT_CY, VT_DECIMAL, VT_VOID, VT_HRESULT and VT_VARIANT are absent, so a by-value VARIANT carrying
// one of them fails IsValidTag.
bool IsValidBaseType(VARTYPE base) {
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Whether vt is a tag a VARIANT may carry.
bool IsValidTag(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  // Arrays and references need a real base; VT_VARIANT is allowed only here, as an array of or a
  // pointer to VARIANTs, and a tag with both flags is judged by this first branch.
  if (vt & VT_ARRAY)
    return base != VT_EMPTY && base != VT_NULL && (IsValidBaseType(base) || base == VT_VARIANT);
  if (vt & VT_BYREF)
    return base != VT_EMPTY && base != VT_NULL && (IsValidBaseType(base) || base == VT_VARIANT);
  return IsValidBaseType(base);
}

// A numeric value on its way between two types.
struct Number {
  // Only the field named by kind is meaningful. kUnsigned comes from VT_UI8 and from parsed text
  // above INT64_MAX; every other integral value is kSigned.
  enum Kind { kSigned, kUnsigned, kReal } kind = kSigned;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0;
};

Number Signed(int64_t v) {
  return {Number::kSigned, v, 0, 0};
}
Number Unsigned(uint64_t v) {
  return {Number::kUnsigned, 0, v, 0};
}
Number Real(double v) {
  return {Number::kReal, 0, 0, v};
}

// The integer targets and their ranges.
struct IntegerType {
  VARTYPE vt;
  int64_t min;
  uint64_t max;
};
// VT_INT shares the range of VT_I4, and VT_UINT that of VT_UI4.
constexpr IntegerType kIntegerTypes[] = {
    {VT_I1, -128, 127},
    {VT_UI1, 0, 0xFF},
    {VT_I2, -32768, 32767},
    {VT_UI2, 0, 0xFFFF},
    {VT_I4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
    {VT_INT, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
    {VT_UI4, 0, 0xFFFFFFFFu},
    {VT_UINT, 0, 0xFFFFFFFFu},
    {VT_I8, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
    {VT_UI8, 0, std::numeric_limits<uint64_t>::max()},
};

// A null result means vt is not an integer target, which Convert reports as a type mismatch.
const IntegerType* FindIntegerType(VARTYPE vt) {
  for (const IntegerType& type : kIntegerTypes)
    if (type.vt == vt) return &type;
  return nullptr;
}

// Rounds half to even, independent of the floating-point rounding mode.
double RoundHalfEven(double d) {
  // 2.5 gives 2, 3.5 gives 4, -2.5 gives -2 (floor -3 is odd, so it moves up), and 2.6 gives 3.
  // For an infinity the fraction is NaN, both tests fail and floor + 1 stays infinite, which
  // ToInteger rejects.
  const double floor = std::floor(d);
  const double fraction = d - floor;
  if (fraction > 0.5) return floor + 1;
  if (fraction < 0.5) return floor;
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// The number as a 64-bit pattern within [type.min, type.max].
[[nodiscard]] HRESULT ToInteger(const Number& n, const IntegerType& type, uint64_t& bits) {
  switch (n.kind) {
    case Number::kSigned:
      // The n.s > 0 test keeps a negative value from being cast to a huge unsigned number before
      // the max comparison; -1 against VT_UI1 fails on min, 300 against VT_I1 fails on max.
      if (n.s < type.min || (n.s > 0 && static_cast<uint64_t>(n.s) > type.max)) return DISP_E_OVERFLOW;
      bits = static_cast<uint64_t>(n.s);
      return S_OK;
    case Number::kUnsigned:
      if (n.u > type.max) return DISP_E_OVERFLOW;
      bits = n.u;
      return S_OK;
    case Number::kReal: {
      if (std::isnan(n.d)) return DISP_E_OVERFLOW;
      const long double r = RoundHalfEven(n.d);
      // For VT_I1, 127.4 rounds to 127 and passes, while 127.5 rounds to 128 and fails the max + 1
      // bound.
      if (r < static_cast<long double>(type.min) || r >= static_cast<long double>(type.max) + 1)
        return DISP_E_OVERFLOW;
      // Negative values go through int64_t first, since converting a negative floating value
      // straight to uint64_t is undefined; StoreInteger later truncates the pattern back to the
      // target width.
      bits = r < 0 ? static_cast<uint64_t>(static_cast<int64_t>(r)) : static_cast<uint64_t>(r);
      return S_OK;
    }
  }
  return E_UNEXPECTED;
}

double ToReal(const Number& n) {
  switch (n.kind) {
    case Number::kSigned:
      return static_cast<double>(n.s);
    case Number::kUnsigned:
      return static_cast<double>(n.u);
    case Number::kReal:
      return n.d;
  }
  return 0;
}

// -0.0 compares equal to 0 and counts as zero; NaN does not, so ToBool turns NaN into
// VARIANT_TRUE.
bool IsZero(const Number& n) {
  switch (n.kind) {
    case Number::kSigned:
      return n.s == 0;
    case Number::kUnsigned:
      return n.u == 0;
    case Number::kReal:
      return n.d == 0;
  }
  return true;
}

// bits has already passed ToInteger's range check, so truncating to the field's width keeps the
// value.
void StoreInteger(VARIANT& v, VARTYPE vt, uint64_t bits) {
  switch (vt) {
    case VT_I1:
      v.cVal = static_cast<char>(static_cast<int8_t>(bits));
      break;
    case VT_UI1:
      v.bVal = static_cast<BYTE>(bits);
      break;
    case VT_I2:
      v.iVal = static_cast<SHORT>(bits);
      break;
    case VT_UI2:
      v.uiVal = static_cast<USHORT>(bits);
      break;
    case VT_I4:
      v.lVal = static_cast<LONG>(bits);
      break;
    case VT_INT:
      v.intVal = static_cast<INT>(bits);
      break;
    case VT_UI4:
      v.ulVal = static_cast<ULONG>(bits);
      break;
    case VT_UINT:
      v.uintVal = static_cast<UINT>(bits);
      break;
    case VT_I8:
      v.llVal = static_cast<LONGLONG>(bits);
      break;
    case VT_UI8:
      v.ullVal = bits;
      break;
    default:
      break;
  }
}

// Reads decimal text: an optional sign, then an integer or a real in plain or
// exponent form; blanks around it are allowed. C locale, always.
[[nodiscard]] HRESULT ParseNumber(BSTR text, Number& out) {
  std::string s;
  try {
    // Exceptions from the text conversion become an HRESULT instead of escaping the noexcept
    // VariantChangeType.
    s = os::TrimBlanksAndNewlines(com::Utf8FromBstr(text));
  } catch (...) {
    return com::HResultFromCurrentException();
  }
  // Empty or all-blank text is a mismatch, not zero.
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  bool negative = false;
  size_t start = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    start = 1;
  }
  // The first character after the sign must be a digit or a dot, which keeps from_chars from
  // accepting "inf", "nan" or a second sign.
  if (start >= s.size() || !((s[start] >= '0' && s[start] <= '9') || s[start] == '.'))
    return DISP_E_TYPEMISMATCH;
  const char* first = s.data() + start;
  const char* last = s.data() + s.size();
  uint64_t magnitude;
  // Whole numbers are tried as integers first so they keep full 64-bit precision instead of
  // passing through double.
  auto [intEnd, intError] = std::from_chars(first, last, magnitude);
  if (intError == std::errc() && intEnd == last) {
    if (!negative) {
      out = magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                ? Signed(static_cast<int64_t>(magnitude))
                : Unsigned(magnitude);
      return S_OK;
    }
    // Magnitudes up to 2^63 fit int64_t; 2^63 itself maps to INT64_MIN directly because negating
    // it as int64_t would overflow. Larger negatives fall through to the real parse.
    if (magnitude <= uint64_t{1} << 63) {
      out = Signed(magnitude == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min()
                                                  : -static_cast<int64_t>(magnitude));
      return S_OK;
    }
  }
  double value;
  auto [realEnd, realError] = std::from_chars(first, last, value, std::chars_format::general);
  // Trailing characters such as "12abc" or "1,5" make the whole text a mismatch.
  if (realEnd != last) return DISP_E_TYPEMISMATCH;
  if (realError == std::errc::result_out_of_range) {
    // Past the double range: a negative exponent underflows to 0, anything
    // else is too large for every type.
    const char* e = first;
    while (e < last && *e != 'e' && *e != 'E') ++e;
    // Only the exponent's sign decides: "1e-400" becomes 0 and "1e400" becomes infinity.
    value = (e + 1 < last && e[1] == '-') ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (realError != std::errc()) {
    return DISP_E_TYPEMISMATCH;
  }
  out = Real(negative ? -value : value);
  return S_OK;
}

// Reads a numeric, boolean or empty VARIANT (not by reference).
[[nodiscard]] HRESULT ReadNumber(const VARIANT& v, Number& out) {
  // Every integer tag up to 32 bits unsigned fits int64_t, so only VT_UI8 needs the kUnsigned
  // form.
  switch (v.vt) {
    case VT_EMPTY:
      out = Signed(0);
      return S_OK;
    case VT_I1:
      out = Signed(static_cast<int8_t>(v.cVal));
      return S_OK;
    case VT_UI1:
      out = Signed(v.bVal);
      return S_OK;
    case VT_I2:
      out = Signed(v.iVal);
      return S_OK;
    case VT_UI2:
      out = Signed(v.uiVal);
      return S_OK;
    case VT_I4:
      out = Signed(v.lVal);
      return S_OK;
    case VT_INT:
      out = Signed(v.intVal);
      return S_OK;
    case VT_UI4:
      out = Signed(v.ulVal);
      return S_OK;
    case VT_UINT:
      out = Signed(v.uintVal);
      return S_OK;
    case VT_I8:
      out = Signed(v.llVal);
      return S_OK;
    case VT_UI8:
      out = Unsigned(v.ullVal);
      return S_OK;
    case VT_R4:
      out = Real(v.fltVal);
      return S_OK;
    case VT_R8:
      out = Real(v.dblVal);
      return S_OK;
    case VT_BOOL:
      out = Signed(v.boolVal ? -1 : 0);
      return S_OK;
    case VT_BSTR:
      return ParseNumber(v.bstrVal, out);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Formats a real in the shortest of plain and exponent form with at most
// `digits` significant digits ("1.5", "1E+20", "1.23456789012346E-05").
template <class T>
std::string FormatReal(T value, int digits) {
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  if (error != std::errc()) return "0";
  std::string text(buffer, end);
  // to_chars writes a lower-case exponent marker; it is raised to upper case here.
  for (char& c : text)
    if (c == 'e') c = 'E';
  return text;
}

[[nodiscard]] HRESULT FormatText(const VARIANT& v, USHORT flags, std::string& out) {
  // 32 bytes hold any 64-bit integer in decimal, at most 20 digits and a sign, so the to_chars
  // error is ignored.
  char buffer[32];
  auto integer = [&](auto value) {
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    out.assign(buffer, end);
    return S_OK;
  };
  switch (v.vt) {
    case VT_EMPTY:
      out.clear();
      return S_OK;
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL)
        out = v.boolVal ? "True" : "False";
      else
        out = v.boolVal ? "-1" : "0";
      return S_OK;
    case VT_R4:
      // Seven significant digits for float and fifteen for double, so 0.1f prints as "0.1".
      out = FormatReal(v.fltVal, 7);
      return S_OK;
    case VT_R8:
      out = FormatReal(v.dblVal, 15);
      return S_OK;
    // ReadNumber stores VT_UI8 in n.u, so going through the default branch would print n.s, which
    // is 0.
    case VT_UI8:
      return integer(v.ullVal);
    default: {
      Number n;
      const HRESULT hr = ReadNumber(v, n);
      if (FAILED(hr)) return hr;
      // The tags Convert sends here are all read as kSigned, so n.s holds the value.
      return integer(n.s);
    }
  }
}

[[nodiscard]] HRESULT ToBool(const VARIANT& v, VARIANT_BOOL& out) {
  if (v.vt == VT_BSTR) {
    std::string text;
    try {
      text = os::TrimBlanksAndNewlines(com::Utf8FromBstr(v.bstrVal));
    } catch (...) {
      return com::HResultFromCurrentException();
    }
    // After trimming, words match without regard to case; other text falls to numeric parsing, so
    // "0" is false, "2.5" true and "yes" a type mismatch.
    if (os::EqualsNoCase(text, "true")) {
      out = VARIANT_TRUE;
      return S_OK;
    }
    if (os::EqualsNoCase(text, "false")) {
      out = VARIANT_FALSE;
      return S_OK;
    }
  }
  Number n;
  const HRESULT hr = ReadNumber(v, n);
  if (FAILED(hr)) return hr;
  out = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

// Converts the by-value src into result, which is empty on entry and owns
// what it receives.
[[nodiscard]] HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& result) {
  // Same type by value is a deep copy, which also covers VT_BSTR to VT_BSTR without formatting.
  if (src.vt == vt && !(vt & VT_BYREF)) return VariantCopy(&result, &src);
  // Any source converts to VT_EMPTY by leaving result empty.
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    result.vt = VT_NULL;
    return S_OK;
  }
  // A valid but unsupported target (array, reference, VT_ERROR, VT_DATE) is a type mismatch, while
  // a malformed one, VT_VARIANT included, is DISP_E_BADVARTYPE.
  if (!IsValidTag(vt) || (vt & (VT_BYREF | VT_ARRAY)) || vt == VT_ERROR || vt == VT_DATE) {
    return IsValidTag(vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
  }
  if (src.vt == VT_NULL || (src.vt & VT_ARRAY) || src.vt == VT_ERROR || src.vt == VT_DATE)
    return DISP_E_TYPEMISMATCH;

  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    IUnknown* from = src.punkVal;
    void* face = nullptr;
    if (from) {
      // result owns the reference QueryInterface adds; a null source yields a null object of the
      // target tag. E_NOINTERFACE becomes a type mismatch, other failures pass through.
      const HRESULT hr = from->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &face);
      if (FAILED(hr)) return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
    }
    result.vt = vt;
    result.punkVal = static_cast<IUnknown*>(face);
    return S_OK;
  }
  // Objects have no value property here.
  if (src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) return DISP_E_TYPEMISMATCH;

  if (vt == VT_BSTR) {
    std::string text;
    try {
      // std::string work inside FormatText can throw bad_alloc; the catch turns that into an
      // HRESULT.
      const HRESULT hr = FormatText(src, flags, text);
      if (FAILED(hr)) return hr;
    } catch (...) {
      return com::HResultFromCurrentException();
    }
    BSTR converted = com::BstrFromUtf8(text);
    if (!converted) return E_OUTOFMEMORY;
    result.vt = VT_BSTR;
    result.bstrVal = converted;
    return S_OK;
  }
  if (vt == VT_BOOL) {
    VARIANT_BOOL value = VARIANT_FALSE;
    const HRESULT hr = ToBool(src, value);
    if (FAILED(hr)) return hr;
    result.vt = VT_BOOL;
    result.boolVal = value;
    return S_OK;
  }
  Number n;
  HRESULT hr = ReadNumber(src, n);
  if (FAILED(hr)) return hr;
  // VT_R8 accepts every Number, infinities from ParseNumber included, with no range check.
  if (vt == VT_R8) {
    result.vt = VT_R8;
    result.dblVal = ToReal(n);
    return S_OK;
  }
  if (vt == VT_R4) {
    const double d = ToReal(n);
    // Only finite values beyond the float range overflow: 1e39 fails, while infinities and NaN
    // pass through unchanged.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
    result.vt = VT_R4;
    result.fltVal = static_cast<float>(d);
    return S_OK;
  }
  const IntegerType* type = FindIntegerType(vt);
  if (!type) return DISP_E_TYPEMISMATCH;
  uint64_t bits;
  hr = ToInteger(n, *type, bits);
  if (FAILED(hr)) return hr;
  result.vt = vt;
  StoreInteger(result, vt, bits);
  return S_OK;
}

// The value a by-reference VARIANT points at, as a VARIANT that does not own it.
[[nodiscard]] HRESULT Dereference(const VARIANT& src, VARIANT& view) {
  // view is zeroed first, so the narrow copies below leave the rest of its value bytes at zero.
  VariantInit(&view);
  if (!(src.vt & VT_BYREF)) {
    // A by-value source is copied shallowly; the view never owns what it points to and must not be
    // cleared.
    view = src;
    return S_OK;
  }
  // A reference holding a null pointer is rejected before any dereference.
  if (!src.byref) return E_INVALIDARG;
  const VARTYPE base = src.vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    const VARIANT& inner = *src.pvarVal;
    if (inner.vt & VT_BYREF) return DISP_E_TYPEMISMATCH;  // one level only
    view = inner;
    return S_OK;
  }
  view.vt = base;
  if (base & VT_ARRAY) {
    view.parray = *src.pparray;
    return S_OK;
  }
  // Each base copies its type's width into the start of the value storage; VT_BYREF | VT_I2 copies
  // two bytes.
  switch (base) {
    case VT_I1:
    case VT_UI1:
      std::memcpy(&view.llVal, src.byref, 1);
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      std::memcpy(&view.llVal, src.byref, 2);
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      std::memcpy(&view.llVal, src.byref, 4);
      break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
      std::memcpy(&view.llVal, src.byref, 8);
      break;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // Pointer-sized tags copy only the pointer, so the view shares the string or object with the
      // referenced storage.
      std::memcpy(&view.llVal, src.byref, sizeof(void*));
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

}  // namespace

void VariantInit(VARIANT* pvarg) noexcept {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof *pvarg);
  pvarg->vt = VT_EMPTY;
}

[[nodiscard]] HRESULT VariantClear(VARIANT* pvarg) noexcept {
  if (!pvarg) return E_INVALIDARG;
  if (!IsValidTag(pvarg->vt)) return DISP_E_BADVARTYPE;
  // By-reference VARIANTs own nothing, so only the tag and value are reset.
  if (!(pvarg->vt & VT_BYREF)) {
    if (pvarg->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(pvarg->parray);
      // If the array cannot be destroyed the VARIANT is left as it was, still owning the array.
      if (FAILED(hr)) return hr;
    } else if (pvarg->vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
      if (pvarg->punkVal) pvarg->punkVal->Release();
    }
  }
  VariantInit(pvarg);
  return S_OK;
}

[[nodiscard]] HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) noexcept {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  // Copying onto itself returns at once; otherwise clearing the destination below would free the
  // source's value first.
  if (pvargDest == pvargSrc) return S_OK;
  if (!IsValidTag(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  // The destination is cleared before duplicating, so a failing SafeArrayCopy or string allocation
  // leaves it empty, not unchanged.
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) return hr;
  const VARIANT& src = *pvargSrc;
  VARIANT copy = src;
  if (!(src.vt & VT_BYREF)) {
    if (src.vt & VT_ARRAY) {
      hr = SafeArrayCopy(src.parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (src.vt == VT_BSTR && src.bstrVal) {
      // The string is duplicated by byte length, so embedded nulls and odd byte counts survive.
      copy.bstrVal =
          SysAllocStringByteLen(reinterpret_cast<const char*>(src.bstrVal), SysStringByteLen(src.bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) && src.punkVal) {
      // Objects get a new reference for the copy rather than being duplicated.
      src.punkVal->AddRef();
    }
  }
  *pvargDest = copy;
  return S_OK;
}

[[nodiscard]] HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags,
                                        VARTYPE vt) noexcept {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!IsValidTag(pvarSrc->vt)) return DISP_E_BADVARTYPE;
  VARIANT view;
  HRESULT hr = Dereference(*pvarSrc, view);
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  // Convert fills an empty result and leaves it empty on failure, so an early return frees nothing
  // and leaves the destination untouched.
  hr = Convert(view, wFlags, vt, result);
  if (FAILED(hr)) return hr;
  // src may be dest: the result is complete before dest is cleared.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    (void)VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}
