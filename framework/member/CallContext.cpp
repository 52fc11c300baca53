/*
 * Builds the call descriptor's key and guards the context stack. Reading or popping the head of an
 * empty stack throws E_FAIL before the vector is touched; PeekHead and PopNoThrow serve callers
 * that must not throw.
 */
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
  // substr clamps to the name's length, so a name shorter than four characters fails both tests
  // and is kept whole; "put_VoltageLevel" on "ITorvaneOrx4nInput" gives
  // "ITorvaneOrx4nInput.VoltageLevel".
  const std::string_view prefix = methodName.substr(0, 4);
  if (prefix == "put_" || prefix == "get_") member.remove_prefix(4);
  std::string key;
  key.reserve(interfaceName.size() + 1 + member.size());
  key.append(interfaceName).append(".").append(member);
  return key;
}

const CCallContext* CCallContextStack::Head() const {
  if (m_contexts.empty()) orx::ThrowHResult(E_FAIL);
  return m_contexts.back();
}

void CCallContextStack::Pop() {
  if (m_contexts.empty()) orx::ThrowHResult(E_FAIL);
  m_contexts.pop_back();
}
