/*
 * Keeps one class factory per slot, made on first request and handed out through COM. Get builds a
 * CachedClassFactory under the slot's lock, bound to the first creator it is given, and returns it
 * through QueryInterface. The factory starts with the one reference the slot owns. Only client
 * references beyond that one hold the module lock.
 */
#include "module/ClassObjectSlot.h"

#include <atomic>
#include <new>
#include <utility>

#include "platform/com/Object.h"

namespace orx {
namespace {

class CachedClassFactory final : public IClassFactory {
 public:
  explicit CachedClassFactory(CreatorFunction creator) noexcept : m_creator(creator) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The first reference is the slot's; going from one to two references
  // takes a module lock and coming back to one gives it back.
  ULONG AddRef() override {
    const ULONG count = m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count == 2) com::ModuleAddRef();
    return count;
  }
  ULONG Release() override {
    const ULONG count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 1) com::ModuleRelease();
    if (count == 0) delete this;
    return count;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // COM allows an outer unknown only when IUnknown is asked for, so aggregation with any other
    // interface is refused before the creator runs.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    try {
      return m_creator(outer, riid, ppv);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  HRESULT LockServer(INT lock) override {
    if (lock)
      com::ModuleAddRef();
    else
      com::ModuleRelease();
    return S_OK;
  }

 private:
  ~CachedClassFactory() = default;

  CreatorFunction m_creator;
  // Starts at 1 for the slot's own reference, which ~ClassObjectSlot releases.
  std::atomic<ULONG> m_refs{1};
};

}  // namespace

ClassObjectSlot::~ClassObjectSlot() {
  if (IClassFactory* factory = std::exchange(m_factory, nullptr)) factory->Release();
}

HRESULT ClassObjectSlot::Get(CreatorFunction creator, REFIID riid, void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!creator) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory;
  {
    std::lock_guard guard(m_lock);
    if (!m_factory) {
      m_factory = new (std::nothrow) CachedClassFactory(creator);
      if (!m_factory) return E_OUTOFMEMORY;
    }
    factory = m_factory;
  }
  // Runs outside the lock. The reference it adds is the client's, so a first client takes the
  // count from 1 to 2, and the module lock with it.
  return factory->QueryInterface(riid, ppv);
}

}  // namespace orx
