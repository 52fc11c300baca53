#include "platform/com/GlobalInterfaceTable.h"

#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

#include "platform/com/Exceptions.h"
#include "platform/os/AtLoad.h"
#include "platform/os/Fork.h"

namespace com {
namespace {

class Table final : public IGlobalInterfaceTable {
 public:
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
      *ppv = static_cast<IGlobalInterfaceTable*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives as long as the process.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  [[nodiscard]] HRESULT RegisterInterfaceInGlobal(IUnknown* unknown, REFIID, DWORD* cookie) override {
    if (!unknown || !cookie) return E_INVALIDARG;
    *cookie = 0;
    std::lock_guard lock(m_mutex);
    DWORD next = m_next;
    // Skip 0 and cookies still in use after the counter wraps.
    while (next == 0 || m_entries.count(next)) ++next;
    try {
      m_entries.emplace(next, unknown);
    } catch (...) {
      return com::HResultFromCurrentException();
    }
    unknown->AddRef();
    m_next = next + 1;
    *cookie = next;
    return S_OK;
  }

  [[nodiscard]] HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    IUnknown* unknown;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_entries.find(cookie);
      if (it == m_entries.end()) return E_INVALIDARG;
      unknown = it->second;
      m_entries.erase(it);
    }
    // Released outside the lock: the object's teardown may use the table.
    unknown->Release();
    return S_OK;
  }

  // The table's lock, which a fork takes (os::RegisterTableLock).
  os::TableLock<std::shared_mutex>& Lock() noexcept { return m_mutex; }

  [[nodiscard]] HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    ComPtr<IUnknown> unknown;
    {
      std::shared_lock lock(m_mutex);
      auto it = m_entries.find(cookie);
      if (it == m_entries.end()) return E_INVALIDARG;
      unknown = it->second;
    }
    return unknown->QueryInterface(riid, ppv);
  }

 private:
  os::TableLock<std::shared_mutex> m_mutex;  // fetches share it: every IVI-C call of every session makes one
  std::unordered_map<DWORD, IUnknown*> m_entries;
  DWORD m_next = 1;
};

}  // namespace

namespace {

Table& TheTable() noexcept {
  // Never destroyed: objects still registered at exit stay alive, and their
  // code (possibly in a loaded module) is not run during process teardown.
  return os::AtLoad<Table>::Get();
}

[[maybe_unused]] const bool kForkHooks =
    os::RegisterTableLock(os::ForkRank::kInterfaceTable, TheTable().Lock());

}  // namespace

IGlobalInterfaceTable* GlobalInterfaceTable() noexcept {
  return &TheTable();
}

}  // namespace com
