/*
 * Typed accessors that take the next argument from an IoArgList and hand its value back through an
 * out-parameter. Each one calls Next() once and returns E_INVALIDARG when no argument is left or
 * its kind, element type or constness does not match the request. Otherwise it stores the value
 * and returns S_OK. Integers are range-checked against a bit width, characters accept integer
 * arguments too, and text comes from a stored string or a char-text pointer.
 */
#include "io/IoArgs.h"

#include <cstring>

namespace orx {

HRESULT IoArgList::TakeInteger(int bits, int64_t* value) noexcept {
  const IoArg* arg = Next();
  if (!arg || arg->Kind() != IoArgKind::Integer) return E_INVALIDARG;
  if (bits >= 64) {
    *value = arg->Int();  // signed or unsigned: the same 64 bits
    return S_OK;
  }
  // Fits the width as a signed or as an unsigned value.
  const int64_t lowest = -(int64_t{1} << (bits - 1));
  const uint64_t highest = (uint64_t{1} << bits) - 1;
  if (arg->IsUnsigned() ? arg->UInt() > highest : (arg->Int() < lowest || arg->Int() > int64_t(highest))) {
    return E_INVALIDARG;
  }
  // Truncate to the width and extend its sign.
  const uint64_t raw = static_cast<uint64_t>(arg->Int()) & highest;
  const uint64_t signBit = uint64_t{1} << (bits - 1);
  *value = static_cast<int64_t>((raw ^ signBit) - signBit);
  return S_OK;
}

HRESULT IoArgList::TakeReal(double* value) noexcept {
  const IoArg* arg = Next();
  if (!arg || arg->Kind() != IoArgKind::Real) return E_INVALIDARG;
  *value = arg->Real();
  return S_OK;
}

HRESULT IoArgList::TakeChar(char* value) noexcept {
  const IoArg* arg = Next();
  if (!arg || (arg->Kind() != IoArgKind::Char && arg->Kind() != IoArgKind::Integer)) return E_INVALIDARG;
  *value = static_cast<char>(arg->Int() & 0xFF);
  return S_OK;
}

HRESULT IoArgList::TakeText(const char** text, std::size_t* length) noexcept {
  const IoArg* arg = Next();
  if (!arg) return E_INVALIDARG;
  if (arg->Kind() == IoArgKind::String) {
    *text = arg->Str().c_str();
    *length = arg->Str().size();
    return S_OK;
  }
  if (arg->Kind() == IoArgKind::Pointer && arg->Elem() == IoElem::CharText) {
    *text = static_cast<const char*>(arg->Ptr());
    *length = *text ? std::strlen(*text) : 0;
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT IoArgList::TakeBstr(const OLECHAR** value) noexcept {
  const IoArg* arg = Next();
  if (!arg || arg->Kind() != IoArgKind::Bstr) return E_INVALIDARG;
  *value = static_cast<const OLECHAR*>(arg->Ptr());
  return S_OK;
}

HRESULT IoArgList::TakeSafeArray(SAFEARRAY** value) noexcept {
  const IoArg* arg = Next();
  if (!arg || arg->Kind() != IoArgKind::SafeArray) return E_INVALIDARG;
  *value = static_cast<SAFEARRAY*>(const_cast<void*>(arg->Ptr()));
  return S_OK;
}

HRESULT IoArgList::TakePointer(IoElem elem, bool out, const void** p) noexcept {
  const IoArg* arg = Next();
  if (!arg || arg->Kind() != IoArgKind::Pointer || arg->Elem() != elem || (out && arg->IsConst())) {
    return E_INVALIDARG;
  }
  *p = arg->Ptr();
  return S_OK;
}

}  // namespace orx
