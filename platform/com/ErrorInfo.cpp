#include "platform/com/ErrorInfo.h"

#include <mutex>
#include <new>
#include <string>

#include "platform/com/ErrorCause.h"
#include "platform/com/Exceptions.h"
#include "platform/com/Object.h"
#include "platform/os/HotPath.h"
#include "platform/os/Thread.h"

namespace com {
namespace {

// The error object: five fields and the cause behind a lock, since a client
// may read it on another thread than the one that filled it.
class ErrorObject final : public Object<ErrorObject, IErrorInfo, ICreateErrorInfo, IErrorCause> {
 public:
  static constexpr bool kCountsInModule = false;

  [[nodiscard]] HRESULT GetGUID(GUID* pGUID) override {
    if (!pGUID) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    *pGUID = m_guid;
    return S_OK;
  }
  [[nodiscard]] HRESULT GetSource(BSTR* out) override { return Get(m_source, out); }
  [[nodiscard]] HRESULT GetDescription(BSTR* out) override { return Get(m_description, out); }
  [[nodiscard]] HRESULT GetHelpFile(BSTR* out) override { return Get(m_helpFile, out); }
  [[nodiscard]] HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    *out = m_helpContext;
    return S_OK;
  }

  [[nodiscard]] HRESULT SetGUID(REFGUID guid) override {
    std::lock_guard lock(m_mutex);
    m_guid = guid;
    return S_OK;
  }
  [[nodiscard]] HRESULT SetSource(LPOLESTR text) override { return Set(m_source, text); }
  [[nodiscard]] HRESULT SetDescription(LPOLESTR text) override { return Set(m_description, text); }
  [[nodiscard]] HRESULT SetHelpFile(LPOLESTR text) override { return Set(m_helpFile, text); }
  [[nodiscard]] HRESULT SetHelpContext(DWORD context) override {
    std::lock_guard lock(m_mutex);
    m_helpContext = context;
    return S_OK;
  }

  [[nodiscard]] HRESULT GetCause(HRESULT* cause, IErrorInfo** info) override {
    if (!cause || !info) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    *cause = m_cause;
    *info = nullptr;
    if (SUCCEEDED(m_cause)) return S_FALSE;
    return m_causeInfo ? m_causeInfo.CopyTo(info) : S_OK;
  }
  [[nodiscard]] HRESULT SetCause(HRESULT cause, IErrorInfo* info) override {
    if (SUCCEEDED(cause) || info == this) return E_INVALIDARG;
    ComPtr<IErrorInfo> old;
    {
      std::lock_guard lock(m_mutex);
      old = std::move(m_causeInfo);
      m_cause = cause;
      m_causeInfo = info;
    }
    return S_OK;
  }

 private:
  [[nodiscard]] HRESULT Get(const Bstr& field, BSTR* out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    return field.CopyTo(out);
  }
  [[nodiscard]] HRESULT Set(Bstr& field, LPOLESTR text) {
    BSTR copy = nullptr;
    if (text) {
      copy = SysAllocString(text);
      if (!copy) return E_OUTOFMEMORY;
    }
    std::lock_guard lock(m_mutex);
    field.Reset(copy);
    return S_OK;
  }

  std::mutex m_mutex;
  GUID m_guid = GUID_NULL;
  Bstr m_source;
  Bstr m_description;
  Bstr m_helpFile;
  DWORD m_helpContext = 0;
  HRESULT m_cause = S_OK;  // S_OK: none
  ComPtr<IErrorInfo> m_causeInfo;
};

// The thread's error object. The release may set error information again,
// which lands here while the slot still stands and goes the same way.
struct ErrorSlot {
  ComPtr<IErrorInfo> info;
  void ThreadEnding() noexcept {
    while (info) {
      ComPtr<IErrorInfo> old = std::move(info);
    }
  }
};
using ErrorSlots = os::ThreadLocal<ErrorSlot>;

// The thread's slot, or null when it has none: a thread without one holds nothing.
ComPtr<IErrorInfo>* FindSlot() noexcept {
  ErrorSlot* const slot = ErrorSlots::Find();
  return slot ? &slot->info : nullptr;
}

[[nodiscard]] HRESULT SetText(ICreateErrorInfo* info, HRESULT (ICreateErrorInfo::*setter)(LPOLESTR),
                              std::u16string_view text) {
  if (text.empty()) return S_OK;
  std::u16string copy(text);
  return (info->*setter)(copy.data());
}

std::string DescriptionOf(IErrorInfo* info) {
  if (!info) return {};
  Bstr description;
  if (FAILED(info->GetDescription(description.ReleaseAndGetAddressOf()))) return {};
  return description.ToUtf8();
}

}  // namespace

HRESULT PeekErrorInfo(IErrorInfo** pperrinfo) noexcept {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  const ComPtr<IErrorInfo>* const slot = FindSlot();
  if (!slot || !*slot) return S_FALSE;
  return slot->CopyTo(pperrinfo);
}

[[nodiscard]] HRESULT SetThreadError(const ErrorFields& fields) noexcept {
  ComPtr<ICreateErrorInfo> create;
  HRESULT hr = CreateErrorInfo(create.ReleaseAndGetAddressOf());
  try {
    if (SUCCEEDED(hr)) hr = create->SetGUID(fields.iid);
    if (SUCCEEDED(hr)) hr = SetText(create.Get(), &ICreateErrorInfo::SetSource, fields.source);
    if (SUCCEEDED(hr) && fields.helpContext != 0) {
      hr = create->SetHelpContext(fields.helpContext);
      if (SUCCEEDED(hr)) hr = SetText(create.Get(), &ICreateErrorInfo::SetHelpFile, fields.helpFile);
    }
    if (SUCCEEDED(hr)) hr = SetText(create.Get(), &ICreateErrorInfo::SetDescription, fields.description);
  } catch (...) {
    hr = HResultFromCurrentException();
  }
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(hr)) hr = create.As(&info);
  (void)SetErrorInfo(0, SUCCEEDED(hr) ? info.Get() : nullptr);
  return hr;
}

HRESULT AppendErrorLine(std::string_view line) noexcept {
  try {
    ComPtr<IErrorInfo> info;
    if (PeekErrorInfo(info.ReleaseAndGetAddressOf()) != S_OK) return S_FALSE;
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(info.As(&create))) return S_FALSE;
    std::u16string text = Utf16FromUtf8(DescriptionOf(info.Get()) + "\r\n" + std::string(line));
    return create->SetDescription(text.data());
  } catch (...) {
    return HResultFromCurrentException();
  }
}

HRESULT SetErrorCause(HRESULT cause, IErrorInfo* causeInfo) noexcept {
  ComPtr<IErrorInfo> info;
  if (PeekErrorInfo(info.ReleaseAndGetAddressOf()) != S_OK) return S_FALSE;
  ComPtr<IErrorCause> holder;
  if (FAILED(info.As(&holder))) return S_FALSE;
  return holder->SetCause(cause, causeInfo);
}

HRESULT PeekErrorCause(HRESULT* cause, IErrorInfo** causeInfo) noexcept {
  if (!cause || !causeInfo) return E_INVALIDARG;
  *cause = S_OK;
  *causeInfo = nullptr;
  ComPtr<IErrorInfo> info;
  if (PeekErrorInfo(info.ReleaseAndGetAddressOf()) != S_OK) return S_FALSE;
  ComPtr<IErrorCause> holder;
  if (FAILED(info.As(&holder))) return S_FALSE;
  return holder->GetCause(cause, causeInfo);
}

std::string TakeErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) != S_OK) return {};
  return DescriptionOf(info.Get());
}

std::string PeekErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (PeekErrorInfo(info.ReleaseAndGetAddressOf()) != S_OK) return {};
  return DescriptionOf(info.Get());
}

}  // namespace com

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) noexcept {
  if (!pperrinfo) return E_INVALIDARG;
  return com::CreateInstance<com::ErrorObject>(pperrinfo);
}

namespace com {
namespace {

// Puts perrinfo in the thread's slot (made here when the thread has none).
// Apart from SetErrorInfo, so that the clearing of an empty slot, what every
// call does first, runs no more than its test.
[[gnu::noinline]] void ReplaceSlot(ComPtr<IErrorInfo>* slot, IErrorInfo* perrinfo) noexcept {
  if (!slot) slot = &ErrorSlots::Get().info;
  // Take the old object out first: its release may run code that sets error
  // information again (on this thread's slot, which stays where it is).
  ComPtr<IErrorInfo> old = std::move(*slot);
  *slot = perrinfo;
}

}  // namespace
}  // namespace com

// A step of the call path; marked here, since its header is installed
// without the mark's header.
ORX_HOT_PATH [[nodiscard]] HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) noexcept {
  if (dwReserved != 0) return E_INVALIDARG;
  com::ComPtr<IErrorInfo>* const slot = com::FindSlot();
  // Clearing an empty slot (or none yet) changes nothing.
  if (!perrinfo && (!slot || !*slot)) return S_OK;
  com::ReplaceSlot(slot, perrinfo);
  return S_OK;
}

[[nodiscard]] HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) noexcept {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  com::ComPtr<IErrorInfo>* const slot = com::FindSlot();
  *pperrinfo = slot ? slot->Detach() : nullptr;
  return *pperrinfo ? S_OK : S_FALSE;
}
