// The services every COM method body runs on: the driver-wide call lock, the
// call context, and the command and response-format stacks, each as a scope
// guard that undoes itself on every way out, an exception included.
//
// A body of the root or of an input:
//
//   static const CCallContext context(IID_ITorvaneOrx4nInput, "ITorvaneOrx4nInput", "put_VoltageLevel");
//   try {
//     CCallScope call(*this, context);                 // lock, push the context
//     if (!call.IsInitialized()) return call.ReportNotInitialized();
//     ...                                              // checks, simulation branch
//     std::string command;
//     hr = CFormattedIo::FormatToString(command, call.GetDriver(), "VOLT %0.15lg", {val});
//     CCommandScope pushed(*this, std::move(command)); // pushed also when formatting failed
//     if (SUCCEEDED(hr)) hr = Input_put_VoltageLevel(val);  // the hook
//     return hr;                                       // pops the command, the context, unlocks
//   } catch (...) {
//     return orx::HResultFromCurrentException();
//   }
//
// One recursive lock per driver serialises every call on the root and on its
// inputs for the whole call, so the shared I/O session, call-context stack,
// trace log, flags and reporter are never used by two threads at once, and
// the head of the call-context stack is always the innermost call of the
// thread that holds the lock. A call on an input that is in no tree (its
// driver was closed) reaches no driver: it locks the input alone and answers
// NotInitialized (12) through ReportNotInitialized.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "framework/member/CallContext.h"
#include "framework/node/Driver.h"
#include "framework/node/Node.h"
#include "platform/os/HotPath.h"

// --- Call context ---

// Puts the context at the head of the driver's call-context stack.
void PushCallContext(CDriver& driver, const CCallContext& context);
// Removes the head; throws CHResultException(E_FAIL) when the stack is empty.
void PopCallContext(CDriver& driver);

// Pushes a context for the life of the guard.
class CCallContextScope {
 public:
  CCallContextScope(CDriver& driver, const CCallContext& context) : m_driver(driver) {
    PushCallContext(driver, context);
  }
  ~CCallContextScope() { m_driver.GetCallContextStack().PopNoThrow(); }
  CCallContextScope(const CCallContextScope&) = delete;
  CCallContextScope& operator=(const CCallContextScope&) = delete;

 private:
  CDriver& m_driver;
};

// --- Command and response-format stacks ---

void PushCommand(CNode& node, std::string command);
void PushResponseFormat(CNode& node, std::string format);
// Remove and return the head; throw CHResultException(E_FAIL) when the stack is empty.
std::string PopCommand(CNode& node);
std::string PopResponseFormat(CNode& node);

// Pushes a command on the node's command stack for the life of the guard.
class CCommandScope {
 public:
  CCommandScope(CNode& node, std::string command) : m_node(node) {
    node.GetCommandStack().Push(std::move(command));
  }
  // Pushes an empty command, which the caller fills in place (Text()).
  explicit CCommandScope(CNode& node) : m_node(node), m_text(&node.GetCommandStack().PushEmpty()) {}
  ~CCommandScope() { m_node.GetCommandStack().PopNoThrow(); }
  CCommandScope(const CCommandScope&) = delete;
  CCommandScope& operator=(const CCommandScope&) = delete;

  // The command pushed empty, while nothing else is pushed on the stack.
  std::string& Text() noexcept { return *m_text; }

 private:
  CNode& m_node;
  std::string* m_text = nullptr;
};

// Pushes a response format on the node's response-format stack for the life of the guard.
class CResponseFormatScope {
 public:
  CResponseFormatScope(CNode& node, std::string&& format) : m_node(node) {
    node.GetResponseFormatStack().Push(std::move(format));
  }
  CResponseFormatScope(CNode& node, const std::string& format) : m_node(node) {
    node.GetResponseFormatStack().Push(format);
  }
  // Pushes a parsed format (its text with it), which outlives the guard.
  CResponseFormatScope(CNode& node, const orx::ParsedReadFormat& parsed) : m_node(node) {
    node.GetResponseFormatStack().Push(parsed);
  }
  ~CResponseFormatScope() { m_node.GetResponseFormatStack().PopNoThrow(); }
  CResponseFormatScope(const CResponseFormatScope&) = delete;
  CResponseFormatScope& operator=(const CResponseFormatScope&) = delete;

 private:
  CNode& m_node;
};

// --- The driver-wide call lock ---

// Holds the call lock of the node's driver for the life of the guard. An
// input holds a reference on its driver for the call, so the driver outlives
// it: when the lock is free (or this thread holds it) the input takes it
// while its link lock holds the root link in place, and the reference is
// given back without the lifetime decision (CNode::ReleaseCallReference);
// otherwise the input pins its driver first and then waits for the lock.
// When the input has left its tree by the time the lock is held, the guard
// holds the input's own lock instead and GetDriver() is null.
class CDriverLock {
 public:
  ORX_HOT_PATH explicit CDriverLock(CNode& node);
  ORX_HOT_PATH ~CDriverLock();
  CDriverLock(const CDriverLock&) = delete;
  CDriverLock& operator=(const CDriverLock&) = delete;

  // The driver the call runs against, or null when the node reaches none.
  CDriver* GetDriver() const noexcept { return m_driver; }

 private:
  // The ways for an input whose driver's lock another thread holds, or that
  // is in no tree.
  void LockPinnedOrOwn(CNode& node);

  CNodeLock* m_held = nullptr;  // the lock this guard holds
  CDriver* m_driver = nullptr;
  CNode* m_linkReference = nullptr;
  com::ComPtr<CNode> m_pin;
};

// A method body's call: the driver lock, then the context pushed on the
// driver's stack; on the way out the context is popped, then the lock released.
class CCallScope {
 public:
  ORX_HOT_PATH CCallScope(CNode& node, const CCallContext& context);
  ORX_HOT_PATH ~CCallScope();
  CCallScope(const CCallScope&) = delete;
  CCallScope& operator=(const CCallScope&) = delete;

  // The driver, or null for a node that reaches none.
  CDriver* GetDriver() const noexcept { return m_lock.GetDriver(); }
  // Whether the node is initialised: on the root the driver's flag, on an
  // input whether it is in a tree.
  ORX_HOT_PATH bool IsInitialized() const;
  // The driver's trace log and flags as the node would forward them, read
  // from the call's driver: under the lock the node's links stay put, so
  // the driver is the one the node reaches. A node that reaches no driver
  // has no trace log and every flag off.
  CTraceLog* GetTraceLog() const noexcept {
    CDriver* driver = GetDriver();
    return driver ? driver->GetTraceLog() : nullptr;
  }
  bool GetRangeCheck() const noexcept {
    CDriver* driver = GetDriver();
    return driver && driver->GetRangeCheck();
  }
  bool GetSimulate() const noexcept {
    CDriver* driver = GetDriver();
    return driver && driver->GetSimulate();
  }
  // NotInitialized (12) for this call. A node that reaches no driver builds the error
  // information itself, naming the context's interface.
  [[nodiscard]] HRESULT ReportNotInitialized();

 private:
  CNode& m_node;
  const CCallContext& m_context;
  // The thread's cancellation waits until the call is over: taken before the
  // lock, given back after it.
  com::CNoCancelScope m_noCancel;
  CDriverLock m_lock;
  bool m_pushed = false;  // the context is on the driver's stack
};
