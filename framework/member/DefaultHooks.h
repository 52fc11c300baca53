// The generic implementation hooks: they send the command, or the query and
// its reply format, that the method body pushed on the node's stacks.
//
// DefaultSendHook serves puts and plain methods, DefaultQueryHook gets, and
// DefaultQueryMinMaxHook the Query...MinMax methods whose response format
// reads two values. The send hook returns the HRESULT of the node's sender;
// the query hooks read their reply under the rules of MemberReply.h. I/O
// errors, timeouts and instrument-status errors have already been reported
// by the session.
#pragma once

#include <type_traits>

#include "framework/member/MemberReply.h"
#include "framework/node/Node.h"
#include "io/engine/IoInterfaces.h"

// CNode::SendPendingCommand; the hook's own arguments are not used.
template <class... Args>
[[nodiscard]] HRESULT DefaultSendHook(CNode& node, const Args&...) {
  return node.SendPendingCommand();
}

namespace orx::detail {

// The type the formatted read engine stores for T: an enum as its 32-bit value.
template <class T, bool = std::is_enum_v<T>>
struct Scanned {
  using Type = T;
};
template <class T>
struct Scanned<T, true> {
  using Type = std::underlying_type_t<T>;
};

// The out pointer as the engine takes it (a null one stays null), read into
// a copy of the caller's value that the caller receives only when the whole
// reply was read.
template <class T>
class ScanSlot {
 public:
  using Type = typename Scanned<T>::Type;
  explicit ScanSlot(T* out) : m_out(out), m_value(out ? static_cast<Type>(*out) : Type{}) {}
  Type* Get() noexcept { return m_out ? &m_value : nullptr; }
  HRESULT Deliver(HRESULT hr) {
    if (SUCCEEDED(hr) && m_out) *m_out = static_cast<T>(m_value);
    return hr;
  }

 private:
  T* m_out;
  Type m_value;
};

}  // namespace orx::detail

// The pushed query and its reply (orx::QueryPendingReply) with the session's
// timeout and the out pointer, which changes only when the reply was read.
template <class T>
[[nodiscard]] HRESULT DefaultQueryHook(CNode& node, T* out) {
  orx::detail::ScanSlot<T> value(out);
  return value.Deliver(orx::QueryPendingReply(node, kIoKeepTimeout, {value.Get()}));
}

// The pushed query and its reply (orx::QueryPendingReply) with the session's
// timeout and both out pointers, the minimum first. Both change only when the
// reply was read whole: one that ends before the maximum fails with message
// 23 and hands out neither.
template <class T>
[[nodiscard]] HRESULT DefaultQueryMinMaxHook(CNode& node, T* min, T* max) {
  orx::detail::ScanSlot<T> low(min);
  orx::detail::ScanSlot<T> high(max);
  const HRESULT hr = orx::QueryPendingReply(node, kIoKeepTimeout, {low.Get(), high.Get()});
  return high.Deliver(low.Deliver(hr));
}
