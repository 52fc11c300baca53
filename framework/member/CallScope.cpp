#include "framework/member/CallScope.h"

#include "framework/error/ErrorReporter.h"
#include "framework/error/MessageTable.h"

void PushCallContext(CDriver& driver, const CCallContext& context) {
  driver.GetCallContextStack().Push(&context);
}

void PopCallContext(CDriver& driver) {
  driver.GetCallContextStack().Pop();
}

void PushCommand(CNode& node, std::string command) {
  node.GetCommandStack().Push(std::move(command));
}

void PushResponseFormat(CNode& node, std::string format) {
  node.GetResponseFormatStack().Push(std::move(format));
}

std::string PopCommand(CNode& node) {
  return node.GetCommandStack().Pop();
}

std::string PopResponseFormat(CNode& node) {
  return node.GetResponseFormatStack().Pop();
}

CDriverLock::CDriverLock(CNode& node) {
  if (CDriver* driver = node.AsDriver()) {
    driver->GetCallLock().lock();
    m_held = &driver->GetCallLock();
    m_driver = driver;
    return;
  }
  // A free lock, or one this thread holds already (a nested call), is taken
  // while the root link is held in place.
  if (CDriver* driver = node.TryLockRoot()) {
    m_held = &driver->GetCallLock();
    m_driver = driver;
    m_linkReference = driver;
    return;
  }
  LockPinnedOrOwn(node);
}

void CDriverLock::LockPinnedOrOwn(CNode& node) {
  // Another thread holds the lock: pin the driver, then wait for it.
  com::ComPtr<CNode> root = node.GetRootReference();
  if (CDriver* driver = root ? root->GetRoot() : nullptr) {
    std::unique_lock lock(driver->GetCallLock());
    // The release walk of Close runs under this lock: once it is held the
    // node's links no longer change, so check that the node is still linked.
    if (node.GetRootLink() == root.Get()) {
      m_pin = std::move(root);
      m_driver = driver;
      m_held = lock.release();
      return;
    }
  }
  node.GetObjectLock().lock();
  m_held = &node.GetObjectLock();
}

CDriverLock::~CDriverLock() {
  if (m_held) m_held->unlock();
  m_driver = nullptr;
  if (m_linkReference) m_linkReference->ReleaseCallReference();
  m_pin.Reset();
}

CCallScope::CCallScope(CNode& node, const CCallContext& context)
    : m_node(node), m_context(context), m_lock(node) {
  if (CDriver* driver = m_lock.GetDriver()) {
    PushCallContext(*driver, context);
    m_pushed = true;
  }
}

CCallScope::~CCallScope() {
  if (m_pushed) m_lock.GetDriver()->GetCallContextStack().PopNoThrow();
}

bool CCallScope::IsInitialized() const {
  return m_lock.GetDriver() && m_node.IsInitialized();
}

HRESULT CCallScope::ReportNotInitialized() {
  if (m_lock.GetDriver()) return m_node.ReportError(orx::kMsgNotInitialized);
  return CTorvaneOrx4nErrorReporter::ReportFor(m_context, orx::kMsgNotInitialized);
}
