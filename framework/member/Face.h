// Faces: one small class template per COM interface, whose members are
// one-line forwarders to the method body of their rows (MethodBody.h). The
// type library's interfaces get theirs from LibraryFaces.h; the IVI inherent
// interfaces, whose hooks are CDriver's operations, are written by hand, as
// in driver/InherentMembers.h:
//
// clang-format off
//   template <class T>
//   class CFaceIviDriverOperation : public CFace<T, IIviDriverOperation> {
//    public:
//     HRESULT get_LogicalName(BSTR* val) override { return ORX_INHERENT(IIviDriverOperation, get_LogicalName, val); }
//     HRESULT put_Cache(VARIANT_BOOL val) override { return ORX_INHERENT(IIviDriverOperation, put_Cache, val); }
//     ...
//   };
//
// A class lists its faces as bases (driver/TorvaneOrx4n.h):
//
//   class TorvaneOrx4n
//       : public _Driver<TorvaneOrx4n, CSupportErrorInfoFace<TorvaneOrx4n>, com::ProvideClassInfo2Impl<TorvaneOrx4n>,
//                        orx::faces::ITorvaneOrx4n<TorvaneOrx4n, orx::inherent::CFaceIviDriver<TorvaneOrx4n, ITorvaneOrx4n>>,
//                        orx::inherent::CFaceIviDriverOperation<TorvaneOrx4n>,
//                        ...
//                        orx::faces::ITorvaneOrx4nSense<TorvaneOrx4n>, orx::faces::ITorvaneOrx4nTrigger<TorvaneOrx4n>> {
// clang-format on
//
// Each interface's members are overridden in that interface's own face, so
// members of the same name on two interfaces (IIviDriverUtility::Reset and
// ITorvaneOrx4nDataIntegral::Reset) are two overrides that run two rows and,
// where a row names one, two hooks, named <Interface>_<member>. A class lists
// each face once, and the faces are its one list of interfaces: the COM map
// (com::Object) and the error-information answers (CSupportErrorInfoFace)
// are made from them. A face serves its interface; a base interface that
// only a derived one reaches (IIviDriver below ITorvaneOrx4n) is served
// through the face of the derived one (FaceInterfacesWithBase).
#pragma once

#include <type_traits>

#include "platform/com/Object.h"

namespace orx {

template <class T, class I>
class CFace : public I {
 public:
  // What the face serves in its class's COM map.
  using ComInterfaces = com::Interfaces<I>;

 protected:
  CFace() = default;
  ~CFace() = default;

  // The object the face belongs to.
  T& Self() noexcept { return static_cast<T&>(*this); }
};

// The interfaces of a face for I that also serves Base, an interface I
// derives from, through I: I then Base, or I alone when I is Base.
template <class I, class Base>
using FaceInterfacesWithBase = std::conditional_t<std::is_same_v<I, Base>, com::Interfaces<I>,
                                                  com::Interfaces<I, com::Through<Base, I>>>;

}  // namespace orx
