// Faces: one small class template per COM interface, whose members are
// one-line forwarders to the method body of their rows (MethodBody.h).
//
//   template <class T>
//   class CFaceDataIntegral : public orx::CFace<T, ITorvaneOrx4nDataIntegral> {
//    public:
//     HRESULT Reset() override { return orx::RunMember<kDataIntegral_Reset>(this->Self()); }
//     HRESULT put_Gate(TorvaneOrx4nGateEnum val) override {
//       return orx::RunMember<kDataIntegral_put_Gate>(this->Self(), val);
//     }
//     ...
//   };
//
//   class TorvaneOrx4n : public _Driver<TorvaneOrx4n, CFaceTorvaneOrx4n<TorvaneOrx4n>,
//                                       CFaceDataIntegral<TorvaneOrx4n>, ...> { ... };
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
