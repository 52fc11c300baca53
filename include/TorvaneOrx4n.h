// The driver's public COM header: the five IVI inherent interfaces
// (IviDriverInterfaces.def) and the 21 interfaces of the type library
// TorvaneOrx4nLib 1.3 (TorvaneOrx4nInterfaces.def) with their IIDs, the
// library's and classes' identifiers (TorvaneOrx4nIds.h) and its 15
// enumerations (TorvaneOrx4nEnums.h).
//
// An interface is an abstract struct deriving from its base, with its IID as
// the static member kIid (com::IidOf<I>() reads it) and as IID_<Name>. Its
// members stand in vtable-slot order, every one returning HRESULT, and it has
// no virtual destructor. The .def files list the members with their
// parameters; each becomes
//
//   [[nodiscard]] virtual HRESULT Name(params) = 0;           a method
//   [[nodiscard]] virtual HRESULT get_Name(params) = 0;       a property get
//   [[nodiscard]] virtual HRESULT put_Name(type newVal) = 0;  its put
//
// with the library's long as int32_t and SAFEARRAY(T)* as SAFEARRAY**.
// ITorvaneOrx4nSystem::get_DirectIO hands out VISA-COM's IFormattedIO488.
#pragma once

#include <cstdint>

#include "TorvaneOrx4nEnums.h"
#include "TorvaneOrx4nIds.h"
#include "platform/com/Bstr.h"
#include "platform/com/Cpp20.h"  // first: the one error of an older standard
#include "platform/com/Guid.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/visa/VisaCom.h"

// clang-format off
#define ORX_UNPAREN(...) __VA_ARGS__
#define ORX_IN(type, name) type name
#define ORX_INOUT(type, name) type name
#define ORX_RETVAL(type, name) type name
#define ORX_PUT(type) type newVal
#define ORX_IN_ARRAY(element, name) SAFEARRAY** name
#define ORX_INOUT_ARRAY(element, name) SAFEARRAY** name
#define ORX_RETVAL_ARRAY(element, name) SAFEARRAY** name

// Every interface is declared first, so that a member can name any of them.
#define ORX_DECLARE(name, base, iid, help) struct name;
#define ORX_INTERFACE ORX_DECLARE
#include "IviDriverInterfaces.def"
#define ORX_INTERFACE ORX_DECLARE
#include "TorvaneOrx4nInterfaces.def"
#undef ORX_DECLARE

#define ORX_OPEN(name, base, iid, help) \
  struct name : base {                  \
    static constexpr IID kIid = com::MakeGuid(iid);
#define ORX_MEMBER(iface, slot, memberId, name, params, help) \
    [[nodiscard]] virtual HRESULT name(ORX_UNPAREN params) = 0;
#define ORX_GET(iface, slot, memberId, name, params, help) \
    [[nodiscard]] virtual HRESULT get_##name(ORX_UNPAREN params) = 0;
#define ORX_PUTTER(iface, slot, memberId, name, params) \
    [[nodiscard]] virtual HRESULT put_##name(ORX_UNPAREN params) = 0;
#define ORX_CLOSE(name)      \
   protected:                \
    ~name() = default;       \
  };                         \
  inline constexpr IID IID_##name = name::kIid;
#define ORX_INTERFACE ORX_OPEN
#define ORX_METHOD ORX_MEMBER
#define ORX_PROPGET ORX_GET
#define ORX_PROPPUT ORX_PUTTER
#define ORX_END_INTERFACE ORX_CLOSE
#include "IviDriverInterfaces.def"
#define ORX_INTERFACE ORX_OPEN
#define ORX_METHOD ORX_MEMBER
#define ORX_PROPGET ORX_GET
#define ORX_PROPPUT ORX_PUTTER
#define ORX_END_INTERFACE ORX_CLOSE
#include "TorvaneOrx4nInterfaces.def"
#undef ORX_OPEN
#undef ORX_MEMBER
#undef ORX_GET
#undef ORX_PUTTER
#undef ORX_CLOSE

#undef ORX_UNPAREN
#undef ORX_IN
#undef ORX_INOUT
#undef ORX_RETVAL
#undef ORX_PUT
#undef ORX_IN_ARRAY
#undef ORX_INOUT_ARRAY
#undef ORX_RETVAL_ARRAY
// clang-format on
