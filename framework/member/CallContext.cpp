#include "framework/member/CallContext.h"

#include "framework/error/HResultException.h"

CCallContext::CCallContext(const IID& interfaceId, std::string_view interfaceName,
                           std::string_view methodName)
    : m_interfaceId(interfaceId),
      m_interfaceName(interfaceName),
      m_methodName(methodName),
      m_key(MakeKey(interfaceName, methodName)) {}

std::string CCallContext::MakeKey(std::string_view interfaceName, std::string_view methodName) {
  std::string_view member = methodName;
  const std::string_view prefix = methodName.substr(0, 4);
  if (prefix == "put_" || prefix == "get_") member.remove_prefix(4);
  std::string key;
  key.reserve(interfaceName.size() + 1 + member.size());
  key.append(interfaceName).append(".").append(member);
  return key;
}

void CCallContextStack::Push(const CCallContext* context) {
  std::lock_guard lock(m_lock);
  m_contexts.push_back(context);
}

const CCallContext* CCallContextStack::Head() const {
  {
    std::lock_guard lock(m_lock);
    if (!m_contexts.empty()) return m_contexts.back();
  }
  orx::ThrowHResult(E_FAIL);
}

const CCallContext* CCallContextStack::PeekHead() const noexcept {
  std::lock_guard lock(m_lock);
  return m_contexts.empty() ? nullptr : m_contexts.back();
}

void CCallContextStack::Pop() {
  {
    std::lock_guard lock(m_lock);
    if (!m_contexts.empty()) {
      m_contexts.pop_back();
      return;
    }
  }
  orx::ThrowHResult(E_FAIL);
}

void CCallContextStack::PopNoThrow() noexcept {
  std::lock_guard lock(m_lock);
  if (!m_contexts.empty()) m_contexts.pop_back();
}

std::size_t CCallContextStack::Size() const noexcept {
  std::lock_guard lock(m_lock);
  return m_contexts.size();
}
