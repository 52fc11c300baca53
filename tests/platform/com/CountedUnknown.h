// A stack IUnknown that counts its references, for tests that check who
// holds one.
#pragma once

#include <atomic>

#include "platform/com/Unknown.h"

namespace comtest {

class CountedUnknown final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_count; }
  ULONG Release() override { return --m_count; }
  ULONG Count() const { return m_count; }

 private:
  std::atomic<ULONG> m_count{1};  // the test's own reference
};

}  // namespace comtest
