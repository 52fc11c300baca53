// The generic implementation hooks: they send the command, or the query and
// its reply format, that the method body pushed on the node's stacks.
//
// DefaultSendHook serves puts and plain methods, DefaultQueryHook gets, and
// DefaultQueryMinMaxHook the Query...MinMax methods whose response format
// reads two values. Each returns the HRESULT of the node's sender: I/O errors,
// timeouts and instrument-status errors have already been reported by the
// session.
#pragma once

#include <type_traits>

#include "framework/Node.h"
#include "io/engine/IoInterfaces.h"

// CNode::SendPendingCommand; the hook's own arguments are not used.
template <class... Args>
[[nodiscard]] HRESULT DefaultSendHook(CNode& node, const Args&...) {
  return node.SendPendingCommand();
}

namespace orx::detail {

// Runs f with a pointer the formatted read engine accepts: an enum out
// pointer goes through a 32-bit integer that is copied back afterwards.
template <class T, class F>
[[nodiscard]] HRESULT WithScanPointer(T* out, F f) {
  if constexpr (std::is_enum_v<T>) {
    if (!out) return f(static_cast<std::underlying_type_t<T>*>(nullptr));
    std::underlying_type_t<T> value = static_cast<std::underlying_type_t<T>>(*out);
    const HRESULT hr = f(&value);
    *out = static_cast<T>(value);
    return hr;
  } else {
    return f(out);
  }
}

}  // namespace orx::detail

// CNode::QueryPendingCommand with the session's timeout and the out pointer.
template <class T>
[[nodiscard]] HRESULT DefaultQueryHook(CNode& node, T* out) {
  return orx::detail::WithScanPointer(out,
                                      [&](auto* p) { return node.QueryPendingCommand(kIoKeepTimeout, {p}); });
}

// CNode::QueryPendingCommand with the session's timeout and both out
// pointers, the minimum first.
template <class T>
[[nodiscard]] HRESULT DefaultQueryMinMaxHook(CNode& node, T* min, T* max) {
  return orx::detail::WithScanPointer(min, [&](auto* pMin) {
    return orx::detail::WithScanPointer(max, [&](auto* pMax) {
      return node.QueryPendingCommand(kIoKeepTimeout, {pMin, pMax});
    });
  });
}
