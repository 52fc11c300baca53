/*
 * Writes one traced COM parameter into a CTraceLog as attributes. WriteTraceParameter writes the
 * name and direction, then sends arrays to WriteTraceArrayValue and everything else to
 * WriteTraceVariantValue. WriteTraceArrayValue fetches each element of a one-dimensional array
 * into a VARIANT and writes it through WriteTraceVariantValue inside its own "Element" child.
 * Value text comes from FormatTraceValue, which follows by-reference pointers, and FormatScalar.
 * Type names come from the kTypeNames table.
 */
#include "framework/trace/TraceParameter.h"

#include <charconv>
#include <cstring>
#include <string>

#include "framework/trace/TraceLog.h"

namespace {

// One row of kTypeNames: a base VARTYPE with its scalar and array names. VT_I4 and VT_INT both map
// to "Int32".
struct TypeName {
  VARTYPE type;
  std::string_view name;
  std::string_view arrayName;
};

// clang-format off
constexpr TypeName kTypeNames[] = {
    {VT_I2,       "Int16",     "Int16[]"},
    {VT_I4,       "Int32",     "Int32[]"},
    {VT_INT,      "Int32",     "Int32[]"},
    {VT_R4,       "Single",    "Single[]"},
    {VT_R8,       "Double",    "Double[]"},
    {VT_BSTR,     "String",    "String[]"},
    {VT_DISPATCH, "IDispatch", "IDispatch[]"},
    {VT_BOOL,     "Boolean",   "Boolean[]"},
    {VT_VARIANT,  "VARIANT",   "VARIANT[]"},
    {VT_UNKNOWN,  "IUnknown",  "IUnknown[]"},
    {VT_I1,       "Char",      "Char[]"},
    {VT_UI1,      "Byte",      "Byte[]"},
    {VT_UI2,      "UInt16",    "UInt16[]"},
    {VT_UI4,      "UInt32",    "UInt32[]"},
    {VT_I8,       "Int64",     "Int64[]"},
    {VT_UI8,      "UInt64",    "UInt64[]"},
};
// clang-format on

// A value of T at p, read bytewise (the caller's variable may be an enum).
template <class T>
T Load(const void* p) noexcept {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// 24 bytes hold any 64-bit integer, which needs at most 20 digits and a sign, so the end pointer
// from to_chars always marks a complete number.
template <class T>
std::string Integer(T value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// "%.15g" in the C locale.
std::string Real(double value) {
  // With 15 significant digits, 0.1 gives "0.1" and 1e300 gives "1e+300". The longest result stays
  // well inside 40 bytes.
  char text[40];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  return std::string(text, result.ptr);
}

// The value at p of the scalar type, whether it came by reference or not.
std::string FormatScalar(VARTYPE type, const void* p) {
  // p points at the value itself, either inside the VARIANT or at its by-reference target. Each
  // case reads exactly as many bytes as its type has.
  switch (type) {
    case VT_EMPTY:
      return "(empty)";
    case VT_NULL:
      return "(null)";
    case VT_I2:
      return Integer(Load<int16_t>(p));
    case VT_I4:
    case VT_UI4:
    case VT_INT:
      return Integer(Load<int32_t>(p));
    case VT_I1:
    case VT_UI1:
      return Integer(Load<uint8_t>(p));
    case VT_UI2:
      return Integer(Load<uint16_t>(p));
    case VT_I8:
      return Integer(Load<int64_t>(p));
    case VT_UI8:
      return Integer(Load<uint64_t>(p));
    case VT_R4:
      return Real(Load<float>(p));
    case VT_R8:
      return Real(Load<double>(p));
    case VT_BSTR:
      return com::Utf8FromBstr(Load<BSTR>(p));
    case VT_BOOL:
      return Load<VARIANT_BOOL>(p) != 0 ? "true" : "false";
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return "(interface)";
    case VT_VARIANT:
      return "(variant)";
    default:
      return "(unknown)";
  }
}

}  // namespace

std::string_view GetTraceTypeName(VARTYPE type, bool isArray) noexcept {
  // Because VT_BYREF is masked off, VT_I4|VT_BYREF looks up the same row as VT_I4.
  const VARTYPE base = type & static_cast<VARTYPE>(~VT_BYREF);
  for (const TypeName& row : kTypeNames)
    if (row.type == base) return isArray ? row.arrayName : row.name;
  return "(unknown)";
}

std::string FormatTraceValue(const VARIANT& value) {
  // Every member of the VARIANT union starts at the address of llVal, so Load<T> reads the member
  // that matches vt.
  if ((value.vt & VT_BYREF) == 0) return FormatScalar(value.vt, &value.llVal);
  const VARTYPE base = value.vt & static_cast<VARTYPE>(~VT_BYREF);
  // The pointer of an interface is never followed, so a null one is fine there.
  if (base == VT_UNKNOWN || base == VT_DISPATCH || base == VT_VARIANT) return FormatScalar(base, nullptr);
  // For scalar types, a null reference is reported as "(null)" before anything is dereferenced.
  if (!value.byref) return "(null)";
  return FormatScalar(base, value.byref);
}

[[nodiscard]] HRESULT WriteTraceVariantValue(const CTraceParameter&, CTraceLog& log,
                                             const VARIANT& value) noexcept {
  // Formatting can throw, for example while converting a BSTR. The catch still writes an empty
  // "Value", so the attribute is always present.
  try {
    log.WriteTraceAttribute("Value", FormatTraceValue(value));
  } catch (...) {
    log.WriteTraceAttribute("Value", "");
  }
  log.WriteTraceAttribute("DataType", GetTraceTypeName(value.vt, false));
  return S_OK;
}

[[nodiscard]] HRESULT WriteTraceArrayValue(const CTraceParameter& record, CTraceLog& log,
                                           SAFEARRAY* array) noexcept {
  // A null array writes only "NumDims" with the value 0.
  if (!array) {
    log.WriteTraceAttribute("NumDims", "0");
    return S_OK;
  }
  try {
    const UINT dims = SafeArrayGetDim(array);
    log.WriteTraceAttribute("NumDims", Integer(dims));
    std::string sizes;
    for (UINT i = 0; i < dims; ++i) {
      if (i) sizes += ',';
      // A 3-by-4 array gives "3,4".
      sizes += Integer(array->rgsabound[i].cElements);
    }
    log.WriteTraceAttribute("DimSizes", sizes);
    VARTYPE type = VT_EMPTY;
    // If the element type cannot be read, the entry ends after "DimSizes" and has no "DataType".
    if (FAILED(SafeArrayGetVartype(array, &type))) return S_OK;
    log.WriteTraceAttribute("DataType", GetTraceTypeName(type, true));
    if (dims != 1 || !log.GetTraceArray()) return S_OK;
    const int64_t count = array->rgsabound[0].cElements;
    const int64_t limit = log.GetTraceArraySizeMax();
    const int64_t lower = array->rgsabound[0].lLbound;
    // Elements stop at the smaller of count and limit. Because lower+i is computed in 64 bits, it
    // cannot wrap. With lower = INT32_MAX-1 and count 5, only two elements are written.
    for (int64_t i = 0; i < count && i < limit; ++i) {
      if (lower + i > INT32_MAX) break;
      const LONG index = static_cast<LONG>(lower + i);
      com::Variant element;
      HRESULT hr;
      // A VARIANT element is copied into the whole VARIANT. Any other element type is copied into
      // the union, and vt is then set so the element formats as a scalar.
      if (type == VT_VARIANT) {
        hr = SafeArrayGetElement(array, &index, element.Get());
      } else {
        hr = SafeArrayGetElement(array, &index, &element->llVal);
        if (SUCCEEDED(hr)) element->vt = type;
      }
      if (FAILED(hr)) break;
      log.StartTraceElement("Element", true);
      (void)WriteTraceVariantValue(record, log, *element.Get());
      log.EndTraceElement(true);
    }
  } catch (...) {
    // The array's entry ends early.
  }
  return S_OK;
}

[[nodiscard]] HRESULT WriteTraceParameter(const CTraceParameter& record, CTraceLog& log) noexcept {
  HRESULT hr = S_OK;
  log.WriteTraceAttribute("Name", record.GetName());
  std::string_view direction;
  switch (record.GetDirection()) {
    case kTraceIn:
      direction = "In";
      break;
    case kTraceOut:
      direction = "Out";
      break;
    case kTraceInOut:
      direction = "InOut";
      break;
    default:
      hr = E_UNEXPECTED;
      break;
  }
  log.WriteTraceAttribute("Direction", direction);
  // An out array is read through its pointer first. Otherwise an in array, or a record flagged as
  // an array, goes to the array path; a null array there still writes "NumDims" 0.
  if (record.GetOutArray())
    (void)WriteTraceArrayValue(record, log, *record.GetOutArray());
  else if (record.GetInArray() || record.IsArray())
    (void)WriteTraceArrayValue(record, log, record.GetInArray());
  else
    (void)WriteTraceVariantValue(record, log, record.GetValue());
  // Only an unknown direction makes this result anything other than S_OK.
  return hr;
}
