/*
 * Gives a class's coclass type information, loaded on first use under a mutex renewed after fork
 * and handed out as new references. Also answers GetGUID for classes without an event source.
 */
#include "platform/com/ClassInfo.h"

#include <system_error>

#include "platform/os/Fork.h"

namespace com {

HRESULT ClassInfoCache::Get(ITypeInfo** ppTI) noexcept {
  if (!ppTI) return E_POINTER;
  *ppTI = nullptr;
  try {
    // Runs before the lock, so a child never waits on a mutex held at fork.
    os::RenewInChild(m_mutex, m_generation);
    std::lock_guard lock(m_mutex);
    if (!m_info) {
      ComPtr<ITypeLib> lib;
      HRESULT hr = m_loader ? m_loader(lib.ReleaseAndGetAddressOf())
                            : LoadRegTypeLib(m_libid, m_major, m_minor, 0, lib.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      if (!lib) return E_UNEXPECTED;
      ComPtr<ITypeInfo> info;
      hr = lib->GetTypeInfoOfGuid(m_clsid, info.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      TYPEATTR* attr = nullptr;
      hr = info->GetTypeAttr(&attr);
      if (FAILED(hr)) return hr;
      const bool isClass = attr->typekind == TKIND_COCLASS;
      // Released before the kind check so the early return leaks no TYPEATTR.
      info->ReleaseTypeAttr(attr);
      if (!isClass) return TYPE_E_ELEMENTNOTFOUND;  // the GUID names a type that is no class
      m_info = info.Detach();
    }
    // A reference for the caller; the cache keeps the one taken by Detach.
    m_info->AddRef();
    *ppTI = m_info;
    return S_OK;
  } catch (const std::system_error&) {
    return E_UNEXPECTED;  // the lock could not be taken
  }
}

[[nodiscard]] HRESULT GetGuidOfClassWithoutEvents(DWORD dwGuidKind, GUID* pGUID) noexcept {
  if (!pGUID) return E_POINTER;
  *pGUID = GUID_NULL;
  return dwGuidKind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? E_FAIL : E_INVALIDARG;
}

}  // namespace com
