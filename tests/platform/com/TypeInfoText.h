// Type information as text, for tests that compare whole descriptions:
//
//   FuncText  "20 60010011 get HRESULT CurrentRange([out, retval] TorvaneOrx4nRangeTypeEnum* Val)"
//   VarText   "TorvaneOrx4nFunctionModeARB = 7" or "Data4 @8: unsigned char[8]"
//
// A referenced type is named through GetRefTypeInfo; one that cannot be
// reached shows as "<0x80029C4A>". Parameter names come from GetNames, which
// answers for the first member of a member id, so a put's parameter shows
// unnamed (as the libraries declare it).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/TypeInfo.h"

namespace orxtest {

// Formats a failed HRESULT as eight upper-case hex digits in angle brackets, which is how every
// helper here shows a call that did not answer; the 16-byte buffer holds the 12 visible characters
// and the terminator.
inline std::string HrText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "<0x%08X>", static_cast<unsigned>(hr));
  return text;
}

// The name of a type (its documentation for MEMBERID_NIL).
inline std::string NameOf(ITypeInfo* info) {
  BSTR name = nullptr;
  const HRESULT hr = info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
  // On failure the name is never read, and the HRESULT text stands in its place.
  std::string text = SUCCEEDED(hr) ? com::Utf8FromBstr(name) : HrText(hr);
  SysFreeString(name);
  return text;
}

// Builds the type's text recursively from the outermost TYPEDESC inwards, so a pointer to a
// pointer to long reads "long**" and a SAFEARRAY of BSTR reads "SAFEARRAY(BSTR)".
inline std::string TypeText(ITypeInfo* info, const TYPEDESC& type) {
  switch (type.vt) {
    case VT_PTR:
      return TypeText(info, *type.lptdesc) + "*";
    case VT_SAFEARRAY:
      return "SAFEARRAY(" + TypeText(info, *type.lptdesc) + ")";
    case VT_CARRAY:
      // Only the element count of the first bound is shown, so a GUID's Data4 reads "unsigned
      // char[8]".
      return TypeText(info, type.lpadesc->tdescElem) + "[" +
             std::to_string(type.lpadesc->rgbounds[0].cElements) + "]";
    case VT_USERDEFINED: {
      com::ComPtr<ITypeInfo> ref;
      // The referenced type is resolved through the same type info that holds the reference, and
      // then named by its documentation.
      const HRESULT hr = info->GetRefTypeInfo(type.hreftype, ref.ReleaseAndGetAddressOf());
      return SUCCEEDED(hr) ? NameOf(ref.Get()) : HrText(hr);
    }
    case VT_I4:
      return "long";
    case VT_I8:
      return "int64";
    case VT_R8:
      return "double";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_BSTR:
      return "BSTR";
    case VT_UI1:
      return "unsigned char";
    case VT_UI2:
      return "unsigned short";
    case VT_UI4:
      return "unsigned long";
    case VT_VOID:
      return "void";
    case VT_HRESULT:
      return "HRESULT";
    default:
      // Any other VARTYPE shows as its number, for example "vt12", so a comparison still fails
      // visibly instead of matching an empty string.
      return "vt" + std::to_string(type.vt);
  }
}

// Joins the flags in the order in, out, retval, for example "[in]", "[out, retval]" or "[in,
// out]"; with no flag set it gives "[]".
inline std::string ParamFlagsText(USHORT flags) {
  std::string text;
  if (flags & PARAMFLAG_FIN) text += "in";
  if (flags & PARAMFLAG_FOUT) text += text.empty() ? "out" : ", out";
  if (flags & PARAMFLAG_FRETVAL) text += ", retval";
  return "[" + text + "]";
}

// Builds one line: the vtable slot, the member id in hex, the kind, the return type, the name,
// then each parameter as flags, type and, where known, name.
inline std::string FuncText(ITypeInfo* info, UINT index) {
  FUNCDESC* desc = nullptr;
  // On failure no FUNCDESC was handed out, so nothing needs releasing before returning.
  if (HRESULT hr = info->GetFuncDesc(index, &desc); FAILED(hr)) return HrText(hr);
  BSTR names[32] = {};
  UINT count = 0;
  // names[0] is the member's own name and names[1..] are its parameters; count says how many were
  // filled, and it stays 0 if the call fails.
  const HRESULT named = info->GetNames(desc->memid, names, 32, &count);
  const char* kind = desc->invkind == INVOKE_FUNC          ? "method"
                     : desc->invkind == INVOKE_PROPERTYGET ? "get"
                     : desc->invkind == INVOKE_PROPERTYPUT ? "put"
                                                           : "?";
  char head[48];
  // oVft is a byte offset, so dividing by the pointer size gives the slot: offset 160 on a 64-bit
  // build is slot 20.
  std::snprintf(head, sizeof head, "%d %08X %s ", desc->oVft / static_cast<int>(sizeof(void*)),
                static_cast<unsigned>(desc->memid), kind);
  std::string text = head + TypeText(info, desc->elemdescFunc.tdesc) + " " +
                     (SUCCEEDED(named) && count > 0 ? com::Utf8FromBstr(names[0]) : HrText(named)) + "(";
  for (SHORT i = 0; i < desc->cParams; ++i) {
    const ELEMDESC& param = desc->lprgelemdescParam[i];
    if (i > 0) text += ", ";
    text += ParamFlagsText(param.paramdesc.wParamFlags) + " " + TypeText(info, param.tdesc);
    const UINT nameIndex = static_cast<UINT>(i) + 1;
    // The count check keeps the loop from reading an unfilled entry when there are fewer names
    // than parameters.
    if (desc->invkind != INVOKE_PROPERTYPUT && nameIndex < count)
      text += " " + com::Utf8FromBstr(names[nameIndex]);
  }
  // Frees exactly the names GetNames filled, then hands the FUNCDESC back to the type info that
  // lent it.
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  info->ReleaseFuncDesc(desc);
  return text + ")";
}

// Builds "name = value" for a constant, or "name @offset: type" for a field at its instance
// offset.
inline std::string VarText(ITypeInfo* info, UINT index) {
  VARDESC* desc = nullptr;
  if (HRESULT hr = info->GetVarDesc(index, &desc); FAILED(hr)) return HrText(hr);
  BSTR name = nullptr;
  UINT count = 0;
  const HRESULT named = info->GetNames(desc->memid, &name, 1, &count);
  std::string text = SUCCEEDED(named) ? com::Utf8FromBstr(name) : HrText(named);
  SysFreeString(name);
  // The constant is printed from the lVal member of its value.
  if (desc->varkind == VAR_CONST)
    text += " = " + std::to_string(desc->lpvarValue->lVal);
  else
    text += " @" + std::to_string(desc->oInst) + ": " + TypeText(info, desc->elemdescVar.tdesc);
  info->ReleaseVarDesc(desc);
  return text;
}

// Every function of a type, as FuncText.
inline std::vector<std::string> FuncTexts(ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  // A type whose attributes cannot be read yields an empty list, the same as a type with no
  // functions.
  if (FAILED(info->GetTypeAttr(&attr))) return {};
  std::vector<std::string> texts;
  for (UINT i = 0; i < attr->cFuncs; ++i) texts.push_back(FuncText(info, i));
  info->ReleaseTypeAttr(attr);
  return texts;
}

// The implemented interfaces of a class (or an interface's base), "*" marking the default.
inline std::vector<std::string> ImplTexts(ITypeInfo* info) {
  // Lists each implemented type by index, appending "*" to the one flagged as default.
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return {};
  std::vector<std::string> texts;
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    HREFTYPE href = 0;
    INT flags = 0;
    com::ComPtr<ITypeInfo> ref;
    // Each step runs only if the one before succeeded, and hr keeps the first failure, which is
    // what the entry then shows.
    HRESULT hr = info->GetRefTypeOfImplType(i, &href);
    if (SUCCEEDED(hr)) hr = info->GetImplTypeFlags(i, &flags);
    if (SUCCEEDED(hr)) hr = info->GetRefTypeInfo(href, ref.ReleaseAndGetAddressOf());
    texts.push_back(SUCCEEDED(hr) ? NameOf(ref.Get()) + ((flags & IMPLTYPEFLAG_FDEFAULT) ? "*" : "")
                                  : HrText(hr));
  }
  info->ReleaseTypeAttr(attr);
  return texts;
}

}  // namespace orxtest
