// The descriptor of the COM method now executing and the driver's stack of
// them.
//
// Each method body owns one CCallContext as a function-local static and
// pushes it on its driver's stack for the length of the call (CallScope.h).
// The error reporter reads the head for the interface and method it names;
// the enum keyword conversion reads the head's key to choose its table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Guid.h"

class CCallContext {
 public:
  // Copies the three and builds the key.
  CCallContext(const IID& interfaceId, std::string_view interfaceName, std::string_view methodName);
  CCallContext(const CCallContext&) = delete;
  CCallContext& operator=(const CCallContext&) = delete;

  const IID& GetInterfaceId() const noexcept { return m_interfaceId; }
  // For example "ITorvaneOrx4nInputConductance".
  const std::string& GetInterfaceName() const noexcept { return m_interfaceName; }
  // Exactly as the interface declares it, for example "put_Level".
  const std::string& GetMethodName() const noexcept { return m_methodName; }
  // The property key, for example "ITorvaneOrx4nInputConductance.Level".
  const std::string& GetKey() const noexcept { return m_key; }

  // The interface name, "." and the method name less a leading "get_" or
  // "put_" (compared with case); a plain method keeps its whole name, so a
  // property's get and put share one key.
  static std::string MakeKey(std::string_view interfaceName, std::string_view methodName);

 private:
  IID m_interfaceId;
  std::string m_interfaceName;
  std::string m_methodName;
  std::string m_key;
};

// Answers which COM method is executing. The driver answers from its stack;
// an input asks its driver and answers null while it is in no tree.
class ICallContextProvider {
 public:
  // The driver throws CHResultException(E_FAIL) when no call is in progress.
  virtual const CCallContext* GetCallContext() = 0;

 protected:
  ~ICallContextProvider() = default;
};

// The driver's call-context stack, newest first. It has no lock of its own:
// the driver's call lock guards it. Contexts are pushed and popped only by a
// call that holds that lock (CCallScope), and everything that reads the head
// runs inside such a call, so the head is always the innermost call of the
// thread that holds the lock.
class CCallContextStack {
 public:
  // Allocation failure throws std::bad_alloc; the stack is then unchanged.
  void Push(const CCallContext* context) { m_contexts.push_back(context); }
  // The head; throws CHResultException(E_FAIL) when the stack is empty.
  const CCallContext* Head() const;
  // The head, or null when the stack is empty.
  const CCallContext* PeekHead() const noexcept { return m_contexts.empty() ? nullptr : m_contexts.back(); }
  // Removes the head; throws CHResultException(E_FAIL) when the stack is empty.
  void Pop();
  // Removes the head when there is one; for guards that must not throw.
  void PopNoThrow() noexcept {
    if (!m_contexts.empty()) m_contexts.pop_back();
  }
  std::size_t Size() const noexcept { return m_contexts.size(); }

 private:
  std::vector<const CCallContext*> m_contexts;  // the head is the back
};
