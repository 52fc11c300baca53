// CTraceParameter: one traced parameter of a COM method, and the writers of
// its attributes in the trace file.
//
// A record only refers to the body's argument: an In value is written when
// the call is entered, an Out value is read through its pointer when the
// call returns, so the argument (and a name passed as a view) must outlive
// the method trace, as a body's parameters do. Building a record allocates
// nothing, so an untraced call pays almost nothing for its records.
//
// A parameter element carries "Name", "Direction" ("In", "Out", "InOut")
// and either "Value" and "DataType", or, for an array, "NumDims", "DimSizes"
// and "DataType" ("Double[]"), with one "Element" child per element of a
// one-dimensional array while TraceArray is on (at most TraceArraySizeMax).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

class CTraceLog;

enum CTraceDirection : int32_t { kTraceIn = 0, kTraceOut = 1, kTraceInOut = 2 };

class CTraceParameter {
 public:
  // A record of value (by reference for Out). value is not copied: what it
  // owns or points at stays the caller's.
  CTraceParameter(std::string_view name, const VARIANT& value, int32_t direction) noexcept
      : m_name(name), m_value(value), m_direction(direction) {}

  static CTraceParameter InBool(std::string_view name, VARIANT_BOOL value) noexcept {
    VARIANT v = Make(VT_BOOL);
    v.boolVal = value;
    return {name, v, kTraceIn};
  }
  static CTraceParameter OutBool(std::string_view name, VARIANT_BOOL* value) noexcept {
    VARIANT v = Make(VT_BOOL | VT_BYREF);
    v.pboolVal = value;
    return {name, v, kTraceOut};
  }
  static CTraceParameter InLong(std::string_view name, int32_t value) noexcept {
    VARIANT v = Make(VT_I4);
    v.lVal = value;
    return {name, v, kTraceIn};
  }
  static CTraceParameter OutLong(std::string_view name, int32_t* value) noexcept {
    VARIANT v = Make(VT_I4 | VT_BYREF);
    v.plVal = value;
    return {name, v, kTraceOut};
  }
  static CTraceParameter InDouble(std::string_view name, double value) noexcept {
    VARIANT v = Make(VT_R8);
    v.dblVal = value;
    return {name, v, kTraceIn};
  }
  static CTraceParameter OutDouble(std::string_view name, double* value) noexcept {
    VARIANT v = Make(VT_R8 | VT_BYREF);
    v.pdblVal = value;
    return {name, v, kTraceOut};
  }
  static CTraceParameter InString(std::string_view name, BSTR value) noexcept {
    VARIANT v = Make(VT_BSTR);
    v.bstrVal = value;
    return {name, v, kTraceIn};
  }
  static CTraceParameter OutString(std::string_view name, BSTR* value) noexcept {
    VARIANT v = Make(VT_BSTR | VT_BYREF);
    v.pbstrVal = value;
    return {name, v, kTraceOut};
  }
  static CTraceParameter OutInt64(std::string_view name, int64_t* value) noexcept {
    VARIANT v = Make(VT_I8 | VT_BYREF);
    v.pllVal = value;
    return {name, v, kTraceOut};
  }
  static CTraceParameter InArray(std::string_view name, SAFEARRAY* array) noexcept {
    CTraceParameter record(name, Make(VT_EMPTY), kTraceIn);
    record.m_inArray = array;
    record.m_isArray = true;
    return record;
  }
  static CTraceParameter OutArray(std::string_view name, SAFEARRAY** array) noexcept {
    CTraceParameter record(name, Make(VT_EMPTY), kTraceOut);
    record.m_outArray = array;
    record.m_isArray = true;
    return record;
  }
  // Any 32-bit enum, written as Int32.
  template <class T>
  static CTraceParameter InEnum(std::string_view name, T value) noexcept {
    static_assert(std::is_enum_v<T> && sizeof(T) == sizeof(int32_t), "a 32-bit enum");
    VARIANT v = Make(VT_I4);
    v.lVal = static_cast<int32_t>(value);
    return {name, v, kTraceIn};
  }
  template <class T>
  static CTraceParameter OutEnum(std::string_view name, T* value) noexcept {
    static_assert(std::is_enum_v<T> && sizeof(T) == sizeof(int32_t), "a 32-bit enum");
    VARIANT v = Make(VT_I4 | VT_BYREF);
    v.byref = value;  // read as 32 bits, without an aliasing cast
    return {name, v, kTraceOut};
  }
  // Written as "(interface)"; the pointer is never followed.
  template <class I>
  static CTraceParameter OutInterface(std::string_view name, I** value) noexcept {
    VARIANT v = Make(VT_UNKNOWN | VT_BYREF);
    v.byref = static_cast<void*>(value);
    return {name, v, kTraceOut};
  }

  std::string_view GetName() const noexcept { return m_name; }
  const VARIANT& GetValue() const noexcept { return m_value; }
  SAFEARRAY* GetInArray() const noexcept { return m_inArray; }
  SAFEARRAY** GetOutArray() const noexcept { return m_outArray; }
  int32_t GetDirection() const noexcept { return m_direction; }
  bool IsArray() const noexcept { return m_isArray; }

 private:
  static VARIANT Make(VARTYPE type) noexcept {
    VARIANT v{};
    v.vt = type;
    return v;
  }

  std::string_view m_name;
  VARIANT m_value;
  SAFEARRAY* m_inArray = nullptr;
  SAFEARRAY** m_outArray = nullptr;
  int32_t m_direction;
  bool m_isArray = false;
};

// "Name", "Direction", then the value or the array. E_UNEXPECTED for a
// direction other than In, Out and InOut (written as ""); the rest is
// written all the same.
[[nodiscard]] HRESULT WriteTraceParameter(const CTraceParameter& record, CTraceLog& log) noexcept;
// "NumDims" (0 alone for a null array), "DimSizes", "DataType" and, for one
// dimension while TraceArray is on, the "Element" children. A failed element
// fetch ends the list there.
[[nodiscard]] HRESULT WriteTraceArrayValue(const CTraceParameter& record, CTraceLog& log,
                                           SAFEARRAY* array) noexcept;
// "Value" and "DataType" of a VARIANT, read through its reference when by
// reference.
[[nodiscard]] HRESULT WriteTraceVariantValue(const CTraceParameter& record, CTraceLog& log,
                                             const VARIANT& value) noexcept;
// "Int32", "Double[]", ...; VT_BYREF is ignored; "(unknown)" (never with
// "[]") for VT_EMPTY, VT_NULL and types without a name.
std::string_view GetTraceTypeName(VARTYPE type, bool isArray) noexcept;
// The "Value" text of a VARIANT.
std::string FormatTraceValue(const VARIANT& value);
