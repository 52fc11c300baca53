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
// each face once; a face that only a derived interface reaches (IIviDriver
// below ITorvaneOrx4n) comes from the object base's interface map.
#pragma once

namespace orx {

template <class T, class I>
class CFace : public I {
 protected:
  CFace() = default;
  ~CFace() = default;

  // The object the face belongs to.
  T& Self() noexcept { return static_cast<T&>(*this); }
};

}  // namespace orx
