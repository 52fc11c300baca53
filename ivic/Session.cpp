#include "ivic/Session.h"

#include <atomic>
#include <cstdint>

#include "include/TorvaneOrx4nIds.h"
#include "platform/com/Activation.h"
#include "platform/com/ErrorInfo.h"
#include "platform/os/Thread.h"

namespace {

constexpr const char* kNoTable = "Could not access global interface table.";
constexpr const char* kNotRegistered = "Could not register IVI-COM driver pointer in global interface table.";
constexpr const char* kNotRetrieved =
    "Could not retrieve pointer to IVI-COM driver from global interface table.";
constexpr const char* kNotRevoked = "Could not remove IVI-COM driver pointer from global interface table.";
constexpr const char* kNoCom = "Could not initialize COM.";

// The process's standard table, activated once: it lives as long as the
// process, and every call of every session needs it.
HRESULT StandardGlobalTable(IGlobalInterfaceTable** table) {
  static std::atomic<IGlobalInterfaceTable*> activated{nullptr};
  IGlobalInterfaceTable* known = activated.load(std::memory_order_acquire);
  if (!known) {
    IGlobalInterfaceTable* made = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL,
                                        IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&made));
    if (FAILED(hr) || !made) {
      *table = made;
      return hr;
    }
    // The reference made here is the one kept; a thread that lost the race gives its own back.
    if (activated.compare_exchange_strong(known, made, std::memory_order_acq_rel))
      known = made;
    else
      made->Release();
  }
  known->AddRef();
  *table = known;
  return S_OK;
}

std::atomic<ivic::GlobalTableSource> g_tableSource{&StandardGlobalTable};

HRESULT GetGlobalTable(com::ComPtr<IGlobalInterfaceTable>* table) noexcept {
  const HRESULT hr = g_tableSource.load(std::memory_order_acquire)(table->ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr) && !*table) return E_POINTER;
  return hr;
}

// The session's data pointer holds the 32-bit cookie widened with zeros.
void* DataFromCookie(DWORD cookie) noexcept {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(cookie));
}
DWORD CookieFromData(void* data) noexcept {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(data));
}

}  // namespace

namespace ivic {

GlobalTableSource SetGlobalTableSource(GlobalTableSource source) noexcept {
  return g_tableSource.exchange(source ? source : &StandardGlobalTable, std::memory_order_acq_rel);
}

}  // namespace ivic

namespace {

// Whether this layer's own CoInitializeEx joined the thread to COM; made
// after the thread's apartment record, and ended with it.
struct JoinedCom {
  bool joined = false;
};
using ThreadJoins = os::ThreadLocal<JoinedCom>;

// Joins a thread in no apartment that this layer has not joined before.
HRESULT JoinCom() noexcept {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr == S_OK) {
    ThreadJoins::Get().joined = true;
    return S_OK;
  }
  if (hr == S_FALSE) {  // already in the multithreaded apartment: balance the call
    CoUninitialize();
    return S_OK;
  }
  if (hr == RPC_E_CHANGED_MODE) return S_OK;  // a single-threaded apartment, which the thread keeps
  return hr;
}

}  // namespace

// A thread in an apartment (this layer's or its own) stays there: a
// CoInitializeEx would only be balanced or refused.
HRESULT EnsureComInitialized() noexcept {
  if (com::ThreadHasApartment()) return S_OK;
  if (const JoinedCom* const joins = ThreadJoins::Find(); joins && joins->joined) return S_OK;
  return JoinCom();
}

HRESULT CreateDriverObject(IUnknown** object) noexcept {
  *object = nullptr;
  const HRESULT hr = EnsureComInitialized();
  if (FAILED(hr)) return hr;
  return CoCreateInstance(CLSID_TorvaneOrx4n, nullptr, CLSCTX_ALL, IID_IUnknown,
                          reinterpret_cast<void**>(object));
}

ViStatus IviCCreateSession(IIviDriver* driver, ViSession* session) noexcept {
  *session = VI_NULL;
  ViSession made = VI_NULL;
  // Without room for the kept inputs every call takes the usual way.
  std::shared_ptr<ivic::CSessionInputs> inputs;
  try {
    inputs = std::make_shared<ivic::CSessionInputs>();
  } catch (...) {
  }
  ViStatus status = IviSession_NewWithAttachment(&made, std::move(inputs));
  const char* text = nullptr;  // the text of a failure of this layer's own
  com::ComPtr<IGlobalInterfaceTable> table;
  DWORD cookie = 0;
  bool registered = false;
  if (status == VI_SUCCESS) {
    if (FAILED(GetGlobalTable(&table))) {
      status = IVI_ERROR_CANNOT_RECOVER;
      text = kNoTable;
    } else if (FAILED(table->RegisterInterfaceInGlobal(driver, IID_IUnknown, &cookie))) {
      status = IVI_ERROR_CANNOT_RECOVER;
      text = kNotRegistered;
    } else {
      registered = true;
      status = IviSession_SetDataPtr(made, DataFromCookie(cookie));
    }
  }

  if (status == VI_SUCCESS) {
    *session = made;
    return VI_SUCCESS;
  }
  // Undo everything: a bare release would leave the initialised driver and
  // its inputs holding each other, with the instrument session open.
  (void)driver->Close();
  if (registered) (void)table->RevokeInterfaceFromGlobal(cookie);
  if (made != VI_NULL) (void)IviSession_Dispose(made);
  (void)SetErrorInfo(0, nullptr);  // what Close (or a warning of Initialize) left is not this call's error
  return text ? IviCSetError(VI_NULL, status, text) : status;
}

ViStatus IviCGetDriver(ViSession session, IUnknown** driver) noexcept {
  if (FAILED(EnsureComInitialized())) return IviCSetError(session, IVI_ERROR_CANNOT_RECOVER, kNoCom);
  // Waits while another thread holds the session's lock (tvorx4n_LockSession).
  void* data = nullptr;
  const ViStatus status = IviSession_GetDataPtrWhenFree(session, &data);
  if (status != VI_SUCCESS) return status;
  com::ComPtr<IGlobalInterfaceTable> table;
  if (FAILED(GetGlobalTable(&table))) return IviCSetError(session, IVI_ERROR_CANNOT_RECOVER, kNoTable);
  if (FAILED(table->GetInterfaceFromGlobal(CookieFromData(data), IID_IUnknown,
                                           reinterpret_cast<void**>(driver)))) {
    *driver = nullptr;
    return IviCSetError(session, IVI_ERROR_CANNOT_RECOVER, kNotRetrieved);
  }
  return VI_SUCCESS;
}

namespace ivic {

CSessionInputs::CSessionInputs() noexcept
    : m_serial([] {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
      }()) {}

std::shared_ptr<const CSessionInputs::Entry> CSessionInputs::Find(std::string_view text,
                                                                  bool allowMany) const {
  std::lock_guard lock(m_mutex);
  for (const std::shared_ptr<const Entry>& entry : m_entries)
    if (entry && entry->allowMany == allowMany && entry->text == text) return entry;
  return nullptr;
}

void CSessionInputs::Add(std::shared_ptr<const Entry> entry) {
  {
    std::lock_guard lock(m_mutex);
    if (m_forgotten) return;
    m_entries[m_next].swap(entry);
    m_next = (m_next + 1) % kEntries;
  }
  // The entry replaced (in entry now) releases its inputs outside the lock.
}

void CSessionInputs::Forget() noexcept {
  std::array<std::shared_ptr<const Entry>, kEntries> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_forgotten = true;
    dropped.swap(m_entries);
  }
  for (const std::shared_ptr<const Entry>& entry : dropped)
    if (entry) entry->forgotten.store(true, std::memory_order_release);
  DropThreadInputs(m_serial);
}

std::shared_ptr<CSessionInputs> SessionInputs(ViSession session) noexcept {
  if (FAILED(EnsureComInitialized())) return nullptr;
  void* data = nullptr;
  std::shared_ptr<void> attachment;
  // On a failure the usual way meets it again and records it as it always did.
  if (IviSession_GetAttachmentWhenFree(session, &data, &attachment) != VI_SUCCESS) return nullptr;
  return std::static_pointer_cast<CSessionInputs>(std::move(attachment));
}

bool SessionKeepsInputs(ViSession session, std::uint64_t serial) noexcept {
  if (FAILED(EnsureComInitialized())) return false;
  struct Probe {
    std::uint64_t serial;
    bool same;
  } probe{serial, false};
  const ViStatus status = IviSession_VisitAttachmentWhenFree(
      session,
      [](const void* attachment, void* context) noexcept {
        auto* probe = static_cast<Probe*>(context);
        probe->same = attachment && static_cast<const CSessionInputs*>(attachment)->Serial() == probe->serial;
      },
      &probe);
  return status == VI_SUCCESS && probe.same;
}

void ForgetSessionInputs(ViSession session) noexcept {
  std::shared_ptr<void> attachment;
  if (IviSession_GetAttachment(session, &attachment) == VI_SUCCESS && attachment)
    static_cast<CSessionInputs*>(attachment.get())->Forget();
}

HRESULT FetchDriverInterface(ViSession session, REFIID riid, void** out) noexcept {
  *out = nullptr;
  if (FAILED(EnsureComInitialized())) return E_FAIL;
  void* data = nullptr;
  if (IviSession_GetDataPtrWhenFree(session, &data) != VI_SUCCESS) return E_HANDLE;
  com::ComPtr<IGlobalInterfaceTable> table;
  if (FAILED(GetGlobalTable(&table))) return E_FAIL;
  const HRESULT hr = table->GetInterfaceFromGlobal(CookieFromData(data), riid, out);
  if (hr == S_OK && *out) return S_OK;
  if (*out) static_cast<IUnknown*>(*out)->Release();
  *out = nullptr;
  return FAILED(hr) ? hr : E_POINTER;
}

}  // namespace ivic

ViStatus IviCCloseSession(ViSession session) noexcept {
  void* data = nullptr;
  const ViStatus open = IviSession_GetDataPtr(session, &data);
  if (open != VI_SUCCESS) return open;
  ivic::ForgetSessionInputs(session);
  const char* text = nullptr;
  com::ComPtr<IGlobalInterfaceTable> table;
  if (FAILED(GetGlobalTable(&table)))
    text = kNoTable;
  else if (FAILED(table->RevokeInterfaceFromGlobal(CookieFromData(data))))
    text = kNotRevoked;
  const ViStatus disposed = IviSession_Dispose(session);
  // Once the handle is gone only VI_NULL can still show the error.
  if (text) return IviCSetError(disposed == VI_SUCCESS ? VI_NULL : session, IVI_ERROR_CANNOT_RECOVER, text);
  return disposed;
}
