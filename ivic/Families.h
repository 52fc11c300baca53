// The shapes that most exported IVI-C functions share, written once: a
// function reaches one member of one COM interface, on the session's driver
// object or on the inputs that its selector names, converts the arguments
// between the IVI-C and the COM types and returns the converted HRESULT.
//
// Arguments pair up with the member's parameters by position:
//   - a value (ViInt32, ViReal64, ViBoolean, ViConstString) goes in: a
//     ViBoolean as VARIANT_TRUE for any non-zero value, else VARIANT_FALSE; an
//     integer unchanged, also into an enum of the type library (no range
//     check: the member judges); a string as a new BSTR per call (null stays
//     null, which members take as the empty string);
//   - a pointer is a result: the member gets a local that starts at zero (the
//     caller's variable is never read), and the caller's variable receives it
//     only when the status is not negative (a ViBoolean as exactly 1 or 0).
// Result pointers are checked for null in parameter order before anything
// else happens: the first null one gives IVI_ERROR_NULL_POINTER with
// "Parameter <name> is VI_NULL.", even for a handle that is not open.
//
// Where the member runs:
//   - Reach::Session: the session's driver object (GetSessionInterface);
//   - Reach::First: the first input that the selector names (ranges refused,
//     every name looked up, a selector naming none refused);
//   - Reach::Each: every input that the selector names, in order, stopping
//     after the first call whose status is not 0 (a warning included); no
//     input named calls nothing and gives 0.
// A member's failure that comes without a text is recorded with the
// function's name where its status's text names a function
// (ivic::StatusFromHResultOf). Every function turns an exception into its
// status as IviCGuarded does, so no exception leaves it.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "include/TorvaneOrx4n.h"
#include "include/tvorx4n.h"
#include "ivic/Buffers.h"
#include "ivic/Selector.h"
#include "ivic/Session.h"
#include "ivic/Status.h"
#include "platform/com/Bstr.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

namespace ivic {

enum class Reach { Session, First, Each };

// The interface pointers a call acts on, by its reach: 0, or the status of
// the lookup (instances found before a failure are not acted on). One
// instance (Session, First) goes to *one, any number (Each) to *many.
template <class I>
[[nodiscard]] ViStatus Instances(ViSession vi, ViConstString selector, Reach reach, CFaceList<I>* out) {
  com::ComPtr<I> one;
  ViStatus status = VI_SUCCESS;
  switch (reach) {
    case Reach::Session:
      status = GetSessionInterface(vi, one.ReleaseAndGetAddressOf());
      break;
    case Reach::First:
      status = GetRepCapInterface(vi, selector, &one);
      break;
    case Reach::Each:
      return CollectRepCapInterfaces<I>(vi, selector, true, out);
  }
  if (status == VI_SUCCESS) out->push_back(std::move(one));
  return status;
}

// One argument of a call: what the member receives (Get) and, for a result,
// how it gets back to the caller (Store).
template <class M, class C>
class Argument {
 public:
  explicit Argument(C value) : m_value(Convert(value)) {}
  [[nodiscard]] M Get() const noexcept { return m_value; }
  [[nodiscard]] bool IsNullResult() const noexcept { return false; }
  void Store() const noexcept {}

 private:
  static M Convert(C value) noexcept {
    if constexpr (std::is_same_v<M, VARIANT_BOOL>) {
      return value ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
      return static_cast<M>(value);
    }
  }
  M m_value;
};

// A string: a BSTR made anew for each call.
template <>
class Argument<BSTR, ViConstString> {
 public:
  explicit Argument(ViConstString value) : m_text(AnsiToBstr(value)) {}
  [[nodiscard]] BSTR Get() const noexcept { return m_text.Get(); }
  [[nodiscard]] bool IsNullResult() const noexcept { return false; }
  void Store() const noexcept {}

 private:
  com::Bstr m_text;
};

// A result: a local of the member's type, starting at zero.
template <class M, class C>
class Argument<M*, C*> {
 public:
  explicit Argument(C* caller) noexcept : m_caller(caller) {}
  [[nodiscard]] M* Get() noexcept { return &m_local; }
  [[nodiscard]] bool IsNullResult() const noexcept { return m_caller == nullptr; }
  void Store() const noexcept {
    if constexpr (std::is_same_v<M, VARIANT_BOOL>) {
      *m_caller = m_local != VARIANT_FALSE ? VI_TRUE : VI_FALSE;
    } else {
      *m_caller = static_cast<C>(m_local);
    }
  }

 private:
  C* m_caller;
  M m_local{};
};

// Whether a caller's argument of type C is a result (a pointer to something
// the caller lets the function write; a string is not).
template <class C>
inline constexpr bool kIsResult = std::is_pointer_v<C> && !std::is_const_v<std::remove_pointer_t<C>>;

// The index-th name of a parameter list as the preprocessor spells it,
// "(Min, Max)" or "Level".
[[nodiscard]] std::string_view NthName(std::string_view names, std::size_t index) noexcept;

// Records and returns IVI_ERROR_NULL_POINTER for the named parameter.
ViStatus NullParameter(ViSession vi, std::string_view name) noexcept;

template <class C>
[[nodiscard]] constexpr bool IsNull(C arg) noexcept {
  if constexpr (kIsResult<C>) {
    return arg == nullptr;
  } else {
    (void)arg;
    return false;
  }
}

// The one body, less the guard: see the header comment. function names the
// exported function, names spells the caller's arguments (for the text of a
// null result).
template <class I, class... M, class... C>
[[nodiscard]] ViStatus CallBody(ViSession vi, ViConstString selector, Reach reach, HRESULT (I::*member)(M...),
                                std::string_view function, std::string_view names, C... args) {
  static_assert(sizeof...(M) == sizeof...(C), "one argument per parameter of the member");
  {
    const bool nulls[] = {false, IsNull<C>(args)...};
    for (std::size_t i = 1; i < std::size(nulls); ++i) {
      if (nulls[i]) return NullParameter(vi, NthName(names, i - 1));
    }
  }
  // The member on each face in turn, stopping after the first status that is not 0.
  const auto onEach = [&](std::size_t count, auto face) -> ViStatus {
    ViStatus status = VI_SUCCESS;
    for (std::size_t i = 0; i < count; ++i) {
      std::tuple<Argument<M, C>...> arguments{Argument<M, C>(args)...};
      status = std::apply(
          [&](auto&... argument) {
            return StatusFromHResultOf(vi, (face(i)->*member)(argument.Get()...), function);
          },
          arguments);
      if (status >= 0) std::apply([](const auto&... argument) { (argument.Store(), ...); }, arguments);
      if (status != VI_SUCCESS) break;
    }
    return status;
  };
  if constexpr (std::is_same_v<I, ITorvaneOrx4nInput>) {
    // The inputs this thread's last call with the same selector reached, as
    // kept: the same as the lookup below would give.
    if (reach != Reach::Session) {
      if (const auto kept = LastInputs(vi, selector, reach == Reach::Each)) {
        const auto& inputs = kept->inputs;
        return onEach(reach == Reach::First ? 1 : inputs.size(),
                      [&](std::size_t i) { return inputs[i].Get(); });
      }
    }
  }
  CFaceList<I> faces;
  const ViStatus status = Instances(vi, selector, reach, &faces);
  if (status != VI_SUCCESS) return status;
  return onEach(faces.size(), [&](std::size_t i) { return faces[i].Get(); });
}

// The one body, guarded as IviCGuarded guards (an exception becomes its
// status), with the arguments handed on as values rather than through a
// closure.
template <class I, class... M, class... C>
[[nodiscard]] ViStatus Call(ViSession vi, ViConstString selector, Reach reach, HRESULT (I::*member)(M...),
                            std::string_view function, std::string_view names, C... args) noexcept {
  const ivi::CCallScope call;
  try {
    return CallBody(vi, selector, reach, member, function, names, args...);
  } catch (...) {
    return IviCStatusFromCurrentException(vi);
  }
}

}  // namespace ivic
