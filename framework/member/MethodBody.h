// The one method body that every COM member of the root and of the inputs
// runs: RunMember<row>(object, arguments) takes the member's row
// (MemberRow.h) through these steps, each guard undoing itself on every way
// out:
//
//   lock, context  the driver-wide call lock, then the member's call context
//                  (built at load, like the member's parsed formats) pushed
//                  on the driver's stack (CCallScope; an input out of its
//                  tree locks itself and reaches no driver)
//   initialized    NotInitialized (12) unless the node is initialised (rows with the
//                  check); nothing traced
//   error info     the thread's error information cleared
//   pointers       every out, in/out and array pointer checked in parameter
//                  order: the first null one is NullPointer (22) with the member
//                  and its traced name; nothing traced. Then each
//                  [out, retval] value is set to its zero (0, VARIANT_FALSE,
//                  null BSTR, null interface, null array); in/out values keep
//                  what the caller put there
//   trace          CMethodTrace with one record per parameter (out and in/out
//                  ones read at the exit)
//   arrays         an [in] array must be present; an [in] or [in, out] array
//                  must have one dimension and the row's element type; else
//                  E_INVALIDARG, without a message; an absent [in] array is
//                  E_INVALIDARG with the text of NullPointer (22) naming the
//                  member and the traced name, or, for a row with
//                  AbsentArray::NullPointer, NullPointer (22) itself
//   series         ModelNotSupported (44) on a model of a refused series, asked in row
//                  order (also while simulating; never while not initialised)
//   finite         InvalidValue (8) for an [in] double that is NaN or infinite
//                  (SCPI has no text for it), whatever RangeCheck says and
//                  also while simulating
//   range          with RangeCheck on, InvalidValue (8) for a put's value outside its
//                  table; an interval holds within the tolerance of InInterval
//   simulation     while simulating, a Cache get answers the node's entry or
//                  the row's default and a Cache put stores its value; a Skip
//                  member ends with S_OK; no command, no hook
//   exchange       a row with a template formats it with the [in] values
//                  (the driver's IEnumFormatter) and pushes the command and,
//                  for a query, the response format, also when formatting
//                  failed; the hook runs only when formatting succeeded; both
//                  are popped whatever happened. A row without a template
//                  calls its hook alone
//   exit           the trace ends, the context is popped, the lock released.
//
// The first failing step decides the result. An exception (an allocation
// failure, an HRESULT thrown by a hook) becomes the call's HRESULT as
// HResultFromCurrentException says, and is traced as that failure.
//
// The faces (Face.h) call it from one-line forwarders. For the rows
// kInput_put_VoltageLevel (a Send row) and kInput_Measure (an Own row) the
// face of ITorvaneOrx4nInput (LibraryFaces.h) amounts to:
//
// clang-format off
//   HRESULT put_VoltageLevel(double newVal) override { return orx::RunMember<kInput_put_VoltageLevel>(this->Self(), newVal); }
//   HRESULT Measure(TorvaneOrx4nMeasurementEnum Type, double* Value) override {
//     return orx::RunMember<kInput_Measure, &T::Input_Measure>(this->Self(), Type, Value);
//   }
// clang-format on
//
// A row whose hook is Own names the hook as the second template argument: a
// member function of the object, or a function taking the object first; it
// receives the body's arguments unchanged. The compiler checks that the
// forwarder's parameters are the row's, that a row of an interface of the
// type library matches the library, and that an Own row names a hook and no
// other row does.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/error/HResultException.h"
#include "framework/member/CallScope.h"
#include "framework/member/DefaultHooks.h"
#include "framework/member/MemberRow.h"
#include "framework/trace/MethodTrace.h"
#include "io/engine/FormattedIo.h"
#include "io/engine/ParsedFormat.h"
#include "platform/com/ErrorInfo.h"
#include "platform/os/AtLoad.h"

namespace orx {

// Whether x lies in [min, max]. A bound b also holds when |x - b| is below
// max(5e-14 * max(|x|, |b|), 1e-14), so a value that differs from a bound by
// rounding only passes; NaN and infinities outside the interval fail.
bool InInterval(double x, double min, double max) noexcept;

namespace body {

// --- The steps that need no types (MethodBody.cpp) ---

// Message id through the driver's reporter, or, for a node that reaches no
// driver, with error information built from the call context alone.
[[nodiscard]] HRESULT Report(CCallScope& call, CNode& node, const CCallContext& context, int32_t messageId,
                             std::initializer_list<const char*> insertions);
// NullPointer (22) for the member and the traced name (less a leading "*").
[[nodiscard]] HRESULT ReportNullPointer(CCallScope& call, CNode& node, const CCallContext& context,
                                        std::string_view traced);
// E_INVALIDARG for an absent [in] array, with the text of NullPointer (22)
// naming the member and the traced name (without its '*').
[[nodiscard]] HRESULT ReportAbsentArray(CCallScope& call, CNode& node, const CCallContext& context,
                                        std::string_view traced);
// ModelNotSupported (44) at the first refused series the model belongs to.
[[nodiscard]] HRESULT CheckSeries(CCallScope& call, CNode& node, const CCallContext& context,
                                  const MemberRow& row);
// InvalidValue (8) when the put's value lies outside the row's range table.
[[nodiscard]] HRESULT CheckRange(CCallScope& call, CNode& node, const CCallContext& context,
                                 const MemberRow& row, double value, bool integral);
// InvalidValue (8) for a double [in] value that is NaN or infinite; S_OK otherwise.
[[nodiscard]] HRESULT CheckFinite(CCallScope& call, CNode& node, const CCallContext& context,
                                  std::string_view traced, double value);
// E_INVALIDARG for an array of another shape or element type than the
// parameter's, or an absent one where required.
[[nodiscard]] HRESULT CheckArray(SAFEARRAY* array, const TypeDesc& type, bool required) noexcept;

// --- Per-row data, built at load ---

template <const MemberRow& R>
CCallContext MakeContext() {
  return CCallContext(R.iid, R.interfaceName, R.memberName);
}

template <const MemberRow& R>
std::shared_ptr<const ParsedWriteFormat> MakeCommand() {
  return ParsedWriteFormat::Get(R.command);
}

template <const MemberRow& R>
std::shared_ptr<const ParsedReadFormat> MakeResponse() {
  return ParsedReadFormat::Get(R.response);
}

template <const MemberRow& R>
const CCallContext& ContextOf() {
  return os::AtLoad<CCallContext, &MakeContext<R>>::Get();
}

template <const MemberRow& R>
const ParsedWriteFormat& CommandOf() {
  return *os::AtLoad<std::shared_ptr<const ParsedWriteFormat>, &MakeCommand<R>>::Get();
}

// The response format parsed once, which the stack carries with its text
// and the read of the reply runs as it stands (the process-wide format cache
// keeps it for the session's reads).
template <const MemberRow& R>
const ParsedReadFormat& ResponseOf() {
  return *os::AtLoad<std::shared_ptr<const ParsedReadFormat>, &MakeResponse<R>>::Get();
}

// --- Parameter types ---

template <class T>
inline constexpr bool kIsEnum = std::is_enum_v<T>;

// The C++ parameter A stands for the row's parameter p.
template <class A>
consteval bool ArgMatches(const ParamRow& p) {
  if (p.type.array) return std::is_same_v<A, SAFEARRAY**> && p.type.pointers == 1;
  if constexpr (std::is_same_v<A, SAFEARRAY**>) {
    return false;
  } else {
    return typelib::detail::TypeOf<A>() == p.type;
  }
}

template <const MemberRow& R, class... A>
consteval bool ArgsMatch() {
  if (sizeof...(A) != R.params.size()) return false;
  std::size_t i = 0;
  return (... && ArgMatches<A>(R.params[i++]));
}

// The index of the n-th parameter that is not [in].
template <const MemberRow& R>
consteval std::size_t OutIndex(std::size_t n) {
  for (std::size_t i = 0; i < R.params.size(); ++i)
    if (R.params[i].dir != ParamDir::In && n-- == 0) return i;
  return R.params.size();
}

template <const MemberRow& R>
consteval std::size_t OutCount() {
  std::size_t count = 0;
  for (const ParamRow& p : R.params) count += p.dir != ParamDir::In;
  return count;
}

template <std::size_t I, class... A>
decltype(auto) Nth(A&... args) {
  return std::get<I>(std::forward_as_tuple(args...));
}

// --- Pointers ---

template <const MemberRow& R, std::size_t I, class A>
bool IsNullPointer(CCallScope& call, CNode& node, const CCallContext& context, A arg, HRESULT& hr) {
  constexpr ParamRow p = R.params[I];
  if constexpr (p.dir != ParamDir::In || p.type.array) {
    if (!arg) {
      hr = ReportNullPointer(call, node, context, p.traced);
      return true;
    }
  }
  return false;
}

template <const MemberRow& R, std::size_t I, class A>
void ClearOut(A arg) noexcept {
  if constexpr (R.params[I].dir == ParamDir::OutRetval) *arg = std::remove_pointer_t<A>{};
}

// --- Trace ---

template <const MemberRow& R, std::size_t I, class A>
CTraceParameter TraceRecord(A& arg) noexcept {
  constexpr ParamRow p = R.params[I];
  if constexpr (p.type.array) {
    if constexpr (p.dir == ParamDir::In)
      return CTraceParameter::InArray(p.traced, *arg);
    else
      return CTraceParameter::OutArray(p.traced, arg);
  } else if constexpr (p.dir == ParamDir::In) {
    if constexpr (std::is_same_v<A, VARIANT_BOOL>)
      return CTraceParameter::InBool(p.traced, arg);
    else if constexpr (std::is_same_v<A, int32_t>)
      return CTraceParameter::InLong(p.traced, arg);
    else if constexpr (std::is_same_v<A, double>)
      return CTraceParameter::InDouble(p.traced, arg);
    else if constexpr (std::is_same_v<A, BSTR>)
      return CTraceParameter::InString(p.traced, arg);
    else
      return CTraceParameter::InEnum(p.traced, arg);
  } else {
    using T = std::remove_pointer_t<A>;
    if constexpr (std::is_same_v<T, VARIANT_BOOL>)
      return CTraceParameter::OutBool(p.traced, arg);
    else if constexpr (std::is_same_v<T, int32_t>)
      return CTraceParameter::OutLong(p.traced, arg);
    else if constexpr (std::is_same_v<T, double>)
      return CTraceParameter::OutDouble(p.traced, arg);
    else if constexpr (std::is_same_v<T, BSTR>)
      return CTraceParameter::OutString(p.traced, arg);
    else if constexpr (std::is_same_v<T, int64_t>)
      return CTraceParameter::OutInt64(p.traced, arg);
    else if constexpr (kIsEnum<T>)
      return CTraceParameter::OutEnum(p.traced, arg);
    else
      return CTraceParameter::OutInterface(p.traced, arg);
  }
}

// --- Arrays ---

template <const MemberRow& R, std::size_t I, class A>
HRESULT CheckArrayArg(CCallScope& call, CNode& node, const CCallContext& context, A arg) {
  constexpr ParamRow p = R.params[I];
  if constexpr (p.type.array && p.dir != ParamDir::OutRetval) {
    if constexpr (p.dir == ParamDir::In) {
      if (!*arg)
        return R.absentArray == AbsentArray::NullPointer ? ReportNullPointer(call, node, context, p.traced)
                                                         : ReportAbsentArray(call, node, context, p.traced);
    }
    return CheckArray(*arg, p.type, p.dir == ParamDir::In);
  } else {
    return S_OK;
  }
}

// --- Finite values ---

template <const MemberRow& R, std::size_t I, class A>
HRESULT CheckFiniteArg(CCallScope& call, CNode& node, const CCallContext& context, A arg) {
  if constexpr (R.params[I].dir == ParamDir::In && std::is_same_v<A, double>)
    return std::isfinite(arg) ? S_OK : CheckFinite(call, node, context, R.params[I].traced, arg);
  else
    return S_OK;
}

// --- Simulation ---

template <const MemberRow& R, class... A>
void Simulate(CNode& node, const CCallContext& context, A... args) {
  auto last = Nth<sizeof...(A) - 1>(args...);
  if constexpr (R.kind == MemberKind::Get) {
    using T = std::remove_pointer_t<decltype(last)>;
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "a cached get reads a number or an enum");
    if (!node.GetCacheEntry<T>(context.GetKey())->GetValue(last)) {
      if constexpr (std::is_floating_point_v<T>)
        *last = static_cast<T>(R.simDefault);
      else
        *last = static_cast<T>(static_cast<int32_t>(R.simDefault));
    }
  } else {
    using T = decltype(last);
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "a cached put stores a number or an enum");
    node.GetCacheEntry<T>(context.GetKey())->Store(last);
  }
}

// --- Exchange ---

template <const MemberRow& R, std::size_t I, class A>
void AppendIn(IoArgList& list, A arg) {
  constexpr ParamRow p = R.params[I];
  if constexpr (p.dir == ParamDir::In) {
    if constexpr (p.type.array)
      list.Append(IoArg(*arg));
    else
      list.Append(IoArg(arg));
  }
}

// The [in] values in declaration order, as the template takes them.
template <const MemberRow& R, class... A>
IoArgList InArguments(A... args) {
  IoArgList list;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (AppendIn<R, I>(list, args), ...);
  }
  (std::index_sequence_for<A...>{});
  return list;
}

template <const MemberRow& R, auto Hook, class Node, class... A>
HRESULT CallHook(Node& node, A... args) {
  if constexpr (R.hook == HookKind::Send) {
    return DefaultSendHook(node, args...);
  } else if constexpr (R.hook == HookKind::Query) {
    static_assert(OutCount<R>() == 1, "a query hook reads into one pointer");
    return DefaultQueryHook(node, Nth<OutIndex<R>(0)>(args...));
  } else if constexpr (R.hook == HookKind::QueryMinMax) {
    static_assert(OutCount<R>() == 2, "a min-max query reads into two pointers");
    return DefaultQueryMinMaxHook(node, Nth<OutIndex<R>(0)>(args...), Nth<OutIndex<R>(1)>(args...));
  } else if constexpr (std::is_member_function_pointer_v<decltype(Hook)>) {
    return (node.*Hook)(args...);
  } else {
    return Hook(node, args...);
  }
}

// The steps from the arrays to the exchange, once the trace runs. Run calls
// it from one place: inline there, a call costs no frame of its own.
template <const MemberRow& R, auto Hook, class Node, class... A>
[[gnu::always_inline]] inline HRESULT Steps(CCallScope& call, Node& node, const CCallContext& context,
                                            A... args) {
  HRESULT hr = S_OK;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(... || FAILED(hr = CheckArrayArg<R, I>(call, node, context, args)));
  }
  (std::index_sequence_for<A...>{});
  if (FAILED(hr)) return hr;

  if constexpr (!R.refusedSeries[0].empty()) {
    hr = CheckSeries(call, node, context, R);
    if (FAILED(hr)) return hr;
  }

  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(... || FAILED(hr = CheckFiniteArg<R, I>(call, node, context, args)));
  }
  (std::index_sequence_for<A...>{});
  if (FAILED(hr)) return hr;

  if constexpr (R.range.kind != RangeKind::None) {
    static_assert(R.kind == MemberKind::Put, "only a put has a range table");
    if (call.GetRangeCheck()) {
      const auto value = Nth<sizeof...(A) - 1>(args...);
      hr = CheckRange(call, node, context, R, static_cast<double>(value),
                      !std::is_floating_point_v<decltype(value)>);
      if (FAILED(hr)) return hr;
    }
  }

  if constexpr (R.sim == SimKind::Cache) {
    static_assert(R.kind != MemberKind::Method, "a method has no cache entry");
    if (call.GetSimulate()) {
      Simulate<R>(node, context, args...);
      return S_OK;
    }
  } else if constexpr (R.sim == SimKind::Skip) {
    if (call.GetSimulate()) return S_OK;
  }

  if constexpr (R.command.empty()) {
    static_assert(R.hook == HookKind::Own, "a default hook sends the row's command");
    return CallHook<R, Hook>(node, args...);
  } else {
    // Formatted straight into the pushed command.
    CCommandScope pushedCommand(node);
    hr = CFormattedIo::FormatToString(pushedCommand.Text(), call.GetDriver(), CommandOf<R>(),
                                      InArguments<R>(args...));
    if constexpr (R.response.empty()) {
      if (SUCCEEDED(hr)) hr = CallHook<R, Hook>(node, args...);
      return hr;
    } else {
      CResponseFormatScope pushedFormat(node, ResponseOf<R>());
      if (SUCCEEDED(hr)) hr = CallHook<R, Hook>(node, args...);
      return hr;
    }
  }
}

// The steps from the initialized check to the exit, under the lock and the
// pushed context.
template <const MemberRow& R, auto Hook, class Node, class... A>
HRESULT Run(CCallScope& call, Node& node, const CCallContext& context, A... args) {
  if constexpr (R.initCheck == InitCheck::Check) {
    if (!call.IsInitialized()) return call.ReportNotInitialized();
  }
  (void)SetErrorInfo(0, nullptr);
  return [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline))->HRESULT {
    HRESULT hr = S_OK;
    if ((... || IsNullPointer<R, I>(call, node, context, args, hr))) return hr;
    (ClearOut<R, I>(args), ...);
    CMethodTrace trace(call.GetTraceLog(), R.interfaceName, R.memberName, &hr, {TraceRecord<R, I>(args)...});
    try {
      hr = Steps<R, Hook>(call, node, context, args...);
    } catch (...) {
      hr = HResultFromCurrentException();
    }
    return hr;
  }
  (std::index_sequence_for<A...>{});
}

}  // namespace body

// Runs the member of row R on node with the face's arguments; Hook is the
// member's own hook when the row says so.
template <const MemberRow& R, auto Hook = nullptr, class Node, class... A>
[[nodiscard]] HRESULT RunMember(Node& node, A... args) noexcept {
  static_assert(std::is_base_of_v<CNode, Node>, "a member runs on a node");
  static_assert(RowIsConsistent(R), "the row's kind does not match its name");
  static_assert(RowMatchesTypeLibrary(R), "the row differs from the type library's declaration");
  static_assert(body::ArgsMatch<R, A...>(), "the face's parameters are not the row's");
  static_assert((R.hook == HookKind::Own) == !std::is_null_pointer_v<decltype(Hook)>,
                "an Own row names its hook, and only an Own row does");
  try {
    const CCallContext& context = body::ContextOf<R>();
    CCallScope call(node, context);
    return body::Run<R, Hook>(call, node, context, args...);
  } catch (...) {
    return HResultFromCurrentException();
  }
}

}  // namespace orx
