// The faces of the type library's 21 interfaces, made from the same list as
// the interfaces themselves (include/TorvaneOrx4nInterfaces.def), so a face
// can never miss or misspell a member.
//
// Every member of a face finds its row in the row tables of the class
// (`T::RowTables()`, one table per row file) by interface and member name,
// at compile time, and runs it on the generic body (MethodBody.h). A row
// whose hook is Own runs the class's hook named after the interface without
// its "ITorvaneOrx4n" prefix and the member: ITorvaneOrx4nData::SetDataFormat
// runs `T::Data_SetDataFormat`, ITorvaneOrx4n::get_System
// `T::TorvaneOrx4n_get_System`. The driver's classes have a row for every
// member (tests walk the faces against the tables); a class without one, as
// a test's small node may be, compiles to a member that answers E_NOTIMPL.
//
// What a class writes (driver/TorvaneOrx4n.h):
//
// clang-format off
//   class TorvaneOrx4n
//       : public _Driver<TorvaneOrx4n, ..., orx::faces::ITorvaneOrx4nData<TorvaneOrx4n>, ...> {
//    public:
//     static constexpr std::span<const orx::RowTable> RowTables() { return orx::kRootRowTables; }
//     [[nodiscard]] HRESULT Data_SetDataFormat(SAFEARRAY** DataFromat);
//   };
// clang-format on
//
// A face's second parameter is what it derives from: the interface's own
// CFace by default; ITorvaneOrx4n's face is put on the face of IIviDriver,
// whose members the class writes by hand.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "framework/member/Face.h"
#include "framework/member/MemberRow.h"
#include "framework/member/MethodBody.h"
#include "include/TorvaneOrx4n.h"

namespace orx {

// Where a row stands in a list of row tables; table < 0 when it is in none.
struct RowPlace {
  int table = -1;
  int row = -1;
};

constexpr RowPlace FindRow(std::span<const RowTable> tables, std::string_view interfaceName,
                           std::string_view memberName) {
  for (std::size_t t = 0; t < tables.size(); ++t)
    for (std::size_t r = 0; r < tables[t].rows.size(); ++r)
      if (tables[t].rows[r]->interfaceName == interfaceName && tables[t].rows[r]->memberName == memberName)
        return {static_cast<int>(t), static_cast<int>(r)};
  return {};
}

// What a member without a row answers (no class of the driver has one).
inline HRESULT MemberNotBuilt() noexcept {
  return E_NOTIMPL;
}

namespace faces {

// clang-format off
#define ORX_F_CAT_(a, b) a##b
#define ORX_F_CAT(a, b) ORX_F_CAT_(a, b)
#define ORX_F_STR_(x) #x
#define ORX_F_STR(x) ORX_F_STR_(x)
#define ORX_F_UNPAREN(...) __VA_ARGS__

// Parameters become (type, name) pairs; a put's value is newVal.
#define ORX_IN(type, name) (type, name)
#define ORX_INOUT(type, name) (type, name)
#define ORX_RETVAL(type, name) (type, name)
#define ORX_PUT(type) (type, newVal)
#define ORX_IN_ARRAY(element, name) (SAFEARRAY**, name)
#define ORX_INOUT_ARRAY(element, name) (SAFEARRAY**, name)
#define ORX_RETVAL_ARRAY(element, name) (SAFEARRAY**, name)

#define ORX_F_DECL_(type, name) type name
#define ORX_F_DECL(pair) ORX_F_DECL_ pair
#define ORX_F_NAME_(type, name) name
#define ORX_F_NAME(pair) ORX_F_NAME_ pair

#define ORX_F_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, n, ...) n
#define ORX_F_COUNT(...) ORX_F_COUNT_(__VA_ARGS__ __VA_OPT__(,) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define ORX_F_MAP_0(f, ...)
#define ORX_F_MAP_1(f, a) f(a)
#define ORX_F_MAP_2(f, a, ...) f(a), ORX_F_MAP_1(f, __VA_ARGS__)
#define ORX_F_MAP_3(f, a, ...) f(a), ORX_F_MAP_2(f, __VA_ARGS__)
#define ORX_F_MAP_4(f, a, ...) f(a), ORX_F_MAP_3(f, __VA_ARGS__)
#define ORX_F_MAP_5(f, a, ...) f(a), ORX_F_MAP_4(f, __VA_ARGS__)
#define ORX_F_MAP_6(f, a, ...) f(a), ORX_F_MAP_5(f, __VA_ARGS__)
#define ORX_F_MAP_7(f, a, ...) f(a), ORX_F_MAP_6(f, __VA_ARGS__)
#define ORX_F_MAP_8(f, a, ...) f(a), ORX_F_MAP_7(f, __VA_ARGS__)
#define ORX_F_MAP(f, ...) ORX_F_CAT(ORX_F_MAP_, ORX_F_COUNT(__VA_ARGS__))(f, __VA_ARGS__)
// The leading comma before the arguments, when there are any.
#define ORX_F_ARGS(...) __VA_OPT__(, ORX_F_MAP(ORX_F_NAME, __VA_ARGS__))

// The hook prefix of each interface: its name without "ITorvaneOrx4n".
#define ORX_F_SHORT_ITorvaneOrx4n TorvaneOrx4n
#define ORX_F_SHORT_ITorvaneOrx4nSystem System
#define ORX_F_SHORT_ITorvaneOrx4nInputs Inputs
#define ORX_F_SHORT_ITorvaneOrx4nInput Input
#define ORX_F_SHORT_ITorvaneOrx4nInputArbitary InputArbitary
#define ORX_F_SHORT_ITorvaneOrx4nInputConductance InputConductance
#define ORX_F_SHORT_ITorvaneOrx4nInputCurrent InputCurrent
#define ORX_F_SHORT_ITorvaneOrx4nInputPower InputPower
#define ORX_F_SHORT_ITorvaneOrx4nInputVoltage InputVoltage
#define ORX_F_SHORT_ITorvaneOrx4nPulse Pulse
#define ORX_F_SHORT_ITorvaneOrx4nSine Sine
#define ORX_F_SHORT_ITorvaneOrx4nMemory Memory
#define ORX_F_SHORT_ITorvaneOrx4nPrograms Programs
#define ORX_F_SHORT_ITorvaneOrx4nProgram Program
#define ORX_F_SHORT_ITorvaneOrx4nStep Step
#define ORX_F_SHORT_ITorvaneOrx4nStepTrigger StepTrigger
#define ORX_F_SHORT_ITorvaneOrx4nData Data
#define ORX_F_SHORT_ITorvaneOrx4nDataIntegral DataIntegral
#define ORX_F_SHORT_ITorvaneOrx4nProtection Protection
#define ORX_F_SHORT_ITorvaneOrx4nSense Sense
#define ORX_F_SHORT_ITorvaneOrx4nTrigger Trigger
#define ORX_F_HOOK(iface, member) ORX_F_CAT(ORX_F_CAT(ORX_F_SHORT_, iface), ORX_F_CAT(_, member))

// One forwarder: the row of (iface, member) if the class has one, with the
// class's own hook when the row says Own.
#define ORX_F_MEMBER_(iface, member, ...)                                                           \
  [[nodiscard]] HRESULT member(ORX_F_MAP(ORX_F_DECL, __VA_ARGS__)) override {                      \
    constexpr ::orx::RowPlace place = ::orx::FindRow(T::RowTables(), #iface, ORX_F_STR(member));    \
    if constexpr (place.table >= 0) {                                                               \
      constexpr const ::orx::MemberRow& row = *T::RowTables()[place.table].rows[place.row];         \
      if constexpr (row.hook == ::orx::HookKind::Own)                                               \
        return ::orx::RunMember<row, &T::ORX_F_HOOK(iface, member)>(this->Self() ORX_F_ARGS(__VA_ARGS__)); \
      else                                                                                          \
        return ::orx::RunMember<row>(this->Self() ORX_F_ARGS(__VA_ARGS__));                         \
    } else {                                                                                        \
      return ::orx::MemberNotBuilt();                                                               \
    }                                                                                               \
  }
#define ORX_F_MEMBER(iface, member, params) ORX_F_MEMBER_(iface, member, ORX_F_UNPAREN params)

#define ORX_INTERFACE(name, base, iid, help)             \
  template <class T, class Base = ::orx::CFace<T, ::name>> \
  class name : public Base {                             \
   public:
#define ORX_METHOD(iface, slot, memberId, name, params, help) ORX_F_MEMBER(iface, name, params)
#define ORX_PROPGET(iface, slot, memberId, name, params, help) ORX_F_MEMBER(iface, ORX_F_CAT(get_, name), params)
#define ORX_PROPPUT(iface, slot, memberId, name, params) ORX_F_MEMBER(iface, ORX_F_CAT(put_, name), params)
#define ORX_END_INTERFACE(name) \
   protected:                   \
    ~name() = default;          \
  };
#include "include/TorvaneOrx4nInterfaces.def"

#undef ORX_IN
#undef ORX_INOUT
#undef ORX_RETVAL
#undef ORX_PUT
#undef ORX_IN_ARRAY
#undef ORX_INOUT_ARRAY
#undef ORX_RETVAL_ARRAY
// clang-format on

}  // namespace faces
}  // namespace orx
