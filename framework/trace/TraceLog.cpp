// The log: its options, its start and its listeners, and the element
// writer. File names and creation are in TraceFile.cpp, ending files (at
// Close, at exit, in a forked child) in TraceExit.cpp, the writer lock and
// the fork hooks in TraceWriterLock.cpp.
#include "framework/trace/TraceLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "framework/error/HResultException.h"
#include "framework/trace/TraceFile.h"
#include "framework/trace/TraceWriterLock.h"
#include "framework/trace/TraceXml.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Variant.h"

namespace {

using orx::trace::CWriterScope;
using orx::trace::kTabs;

// Text handed to the file in one write once the buffer holds this much.
constexpr size_t kBufferLimit = size_t{64} << 10;

}  // namespace

CTraceLog::CTraceLog() {
  m_elements.reserve(32);
}

CTraceLog::~CTraceLog() {
  CloseTraceLog();
  ReleaseListeners();
}

void CTraceLog::SetTrace(bool on) noexcept {
  m_trace = on;
  if (!on && HasFile()) CloseTraceLog();
}

void CTraceLog::SetEnvironment(CTraceEnvironment environment) {
  m_environment = std::move(environment);
}

// --- Start and stop ---

HRESULT CTraceLog::StartTrace(std::string driverIdentifier) {
  m_failure.clear();
  m_startLoadedListeners = false;
  m_startOpenedFile = false;
  m_driverIdentifier = std::move(driverIdentifier);
  HRESULT hr = LoadTraceListeners();
  if (FAILED(hr)) return hr;
  if (m_trace) {
    hr = OpenTraceLog();
    if (SUCCEEDED(hr)) m_startOpenedFile = true;
  }
  return hr;
}

void CTraceLog::UndoStartTrace() noexcept {
  if (m_startOpenedFile) CloseTraceLog();
  if (m_startLoadedListeners) ReleaseListeners();
  m_startOpenedFile = false;
  m_startLoadedListeners = false;
}

HRESULT CTraceLog::LoadTraceListeners() {
  if (m_listenersLoaded) return S_OK;
  try {
    m_failure.clear();
    // The categories manager says why in the thread's error information
    // (the registry file and what is wrong with it).
    const auto fail = [this](HRESULT hr) {
      try {
        const std::string why = com::TakeErrorDescription();
        m_failure = "Cannot look up the trace listeners: ";
        m_failure += why.empty() ? "the component categories manager failed" : why;
      } catch (...) {
        m_failure.clear();  // the HRESULT still goes back
      }
      return hr;
    };
    com::ComPtr<ICatInformation> categories;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                                  reinterpret_cast<void**>(categories.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return fail(hr);
    com::ComPtr<IEnumGUID> classes;
    hr = categories->EnumClassesOfCategories(1, &CATID_TorvaneOrx4nTraceListener, 0, nullptr,
                                             classes.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return fail(hr);
    constexpr ULONG kBatch = 64;
    CLSID batch[kBatch];
    for (;;) {
      ULONG fetched = 0;
      hr = classes->Next(kBatch, batch, &fetched);
      if (FAILED(hr)) break;
      for (ULONG i = 0; i < fetched && i < kBatch; ++i) {
        com::ComPtr<IUnknown> object;
        if (FAILED(CoCreateInstance(batch[i], nullptr, CLSCTX_ALL, IID_IUnknown,
                                    reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()))) ||
            !object)
          continue;
        com::ComPtr<IDispatch> listener;
        if (SUCCEEDED(object.As(&listener)) && listener) m_listeners.push_back(std::move(listener));
      }
      if (hr != S_OK || fetched == 0) break;
    }
    m_listenersLoaded = true;
    m_startLoadedListeners = true;
    return S_OK;
  } catch (...) {
    return orx::HResultFromCurrentException();
  }
}

void CTraceLog::ReleaseListeners() noexcept {
  std::vector<com::ComPtr<IDispatch>> listeners;
  listeners.swap(m_listeners);
  m_listenersLoaded = false;
  {
    const CWriterScope lock(this);
    m_capture.clear();
  }
  listeners.clear();  // a listener's release may call back; the log is consistent by now
}

bool CTraceLog::IsOwnedHere() const noexcept {
  return m_owner.load(std::memory_order_relaxed) == orx::trace::ProcessId();
}

int32_t CTraceLog::CurrentThreadId() noexcept {
  return orx::trace::ThreadId();
}

size_t CTraceLog::GetDepth() const noexcept {
  const CWriterScope lock(this);
  return m_elements.size();
}

// --- Element writer ---

void CTraceLog::Emit(std::string_view text, bool capture) {
  try {
    m_buffer.append(text);
  } catch (...) {
    WritePendingLocked();
    WriteOutLocked(text);
  }
  if (capture && !m_listeners.empty() && !m_captureOverflow) {
    if (m_capture.size() + text.size() > kMaxCaptureBytes) {
      m_captureOverflow = true;
      m_capture.clear();
      m_capture.shrink_to_fit();
    } else {
      try {
        m_capture.append(text);
      } catch (...) {
        m_captureOverflow = true;
        m_capture.clear();
      }
    }
  }
  // A file kept whole is written only between elements, where the end tags
  // can follow (WritePending).
  if (m_buffer.size() >= kBufferLimit && !m_keptWhole) WritePendingLocked();
}

void CTraceLog::EmitTabs(size_t count, bool capture) {
  while (count > 0) {
    const size_t n = count < kTabs.size() ? count : kTabs.size();
    Emit(kTabs.substr(0, n), capture);
    count -= n;
  }
}

void CTraceLog::WritePending() noexcept {
  const CWriterScope lock(this);
  WritePendingLocked();
}

void CTraceLog::WritePendingLocked() noexcept {
  if (!HasFile() || m_buffer.empty()) return;
  WriteOutLocked(m_buffer);
  m_buffer.clear();
}

void CTraceLog::WriteOutLocked(std::string_view text) noexcept {
  // A failed write is dropped; the trace goes on.
  const int fd = m_fd.load(std::memory_order_relaxed);
  const int32_t owner = m_owner.load(std::memory_order_relaxed);
  if (m_keptWhole) {
    std::string_view tail;
    try {
      MakeTail(m_tail);
      tail = m_tail;
    } catch (...) {
      // Whole again after the next write.
    }
    const int error = orx::trace::WriteAllAt(fd, text, tail, m_end, owner);
    if (error == 0) {
      m_end += text.size();
      const uint64_t size = m_end + tail.size();
      // Ending elements writes what their end tags were: the file never
      // shrinks, but if it did, nothing may stay after the root element.
      if (size < m_fileSize) (void)::ftruncate(fd, static_cast<off_t>(size));
      m_fileSize = size;
      return;
    }
    if (error != ESPIPE) return;
    m_keptWhole = false;  // a pipe or device keeps no place to write over
  }
  (void)orx::trace::WriteAll(fd, text, owner);
}

void CTraceLog::MakeTail(std::string& tail) const {
  tail.clear();
  for (size_t i = m_elements.size(); i-- > 0;)
    orx::trace::ForEachEndTagPiece(m_elements[i].hasContent, m_elements[i].name, i,
                                   [&](std::string_view piece) { tail += piece; });
}

void CTraceLog::StartTraceElement(std::string_view name, bool capture) noexcept {
  if (!HasFile()) return;
  const CWriterScope lock(this);
  StartElementLocked(name, capture);
}

void CTraceLog::StartElementLocked(std::string_view name, bool capture) noexcept {
  if (!HasFile()) return;
  try {
    m_elements.push_back({std::string(name), false});
  } catch (...) {
    return;
  }
  if (m_startTagOpen) {
    Emit(">\r\n", capture);
    if (m_elements.size() >= 2) m_elements[m_elements.size() - 2].hasContent = true;
  }
  m_startTagOpen = true;
  EmitTabs(m_elements.size() - 1, capture);
  Emit("<", capture);
  Emit(name, capture);
}

void CTraceLog::WriteTraceAttribute(std::string_view name, std::string_view value) noexcept {
  if (!HasFile()) return;
  const CWriterScope lock(this);
  if (!HasFile() || !m_startTagOpen) return;
  const bool capture = !m_listeners.empty();
  Emit(" ", capture);
  Emit(name, capture);
  Emit("=\"", capture);
  try {
    m_scratch.clear();
    orx::AppendXmlEscaped(m_scratch, value);
    Emit(m_scratch, capture);
    if (m_scratch.capacity() > kBufferLimit) std::string().swap(m_scratch);
  } catch (...) {
    // The value is lost; the attribute stays well-formed.
  }
  Emit("\"", capture);
}

void CTraceLog::EndTraceElement(bool capture) noexcept {
  if (!HasFile()) return;
  const CWriterScope lock(this);
  EndElementLocked(capture);
}

void CTraceLog::EndElementLocked(bool capture) noexcept {
  if (!HasFile() || m_elements.empty()) return;
  const Element element = std::move(m_elements.back());
  m_elements.pop_back();
  orx::trace::ForEachEndTagPiece(element.hasContent, element.name, m_elements.size(),
                                 [&](std::string_view piece) { Emit(piece, capture); });
  m_startTagOpen = false;
}

// --- Listeners ---

void CTraceLog::FireCapturedTraceEvent() noexcept {
  if (m_listeners.empty()) return;
  std::string text;
  bool overflow = false;
  {
    const CWriterScope lock(this);
    text.swap(m_capture);
    overflow = m_captureOverflow;
    m_captureOverflow = false;
  }
  // A listener that calls the driver back starts calls of its own; they are
  // traced to the file but raise no further event while this one is out.
  if (m_firing || overflow) return;
  const size_t start = text.find('<');
  if (start == std::string::npos) return;
  m_firing = true;
  (void)Fire_OnTraceEvent(kMethodEvent, std::string_view(text).substr(start));
  m_firing = false;
}

HRESULT CTraceLog::Fire_OnTraceEvent(int32_t kind, std::string_view text) noexcept {
  try {
    const com::Bstr identifier = com::Bstr::FromUtf8(m_driverIdentifier);
    const com::Bstr body = com::Bstr::FromUtf8(text);
    // In reverse order of OnTraceEvent's parameters.
    VARIANT args[4];
    for (VARIANT& arg : args) VariantInit(&arg);
    args[3].vt = VT_UI4;
    args[3].ulVal = static_cast<uint32_t>(::getpid());
    args[2].vt = VT_BSTR;
    args[2].bstrVal = identifier.Get();
    args[1].vt = VT_I4;
    args[1].lVal = kind;
    args[0].vt = VT_BSTR;
    args[0].bstrVal = body.Get();
    // A listener's call may reach this log again; call the ones held now.
    const std::vector<com::ComPtr<IDispatch>> listeners = m_listeners;
    for (const com::ComPtr<IDispatch>& listener : listeners) {
      OLECHAR member[] = u"OnTraceEvent";
      LPOLESTR names[] = {member};
      DISPID id = DISPID_UNKNOWN;
      if (FAILED(listener->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) continue;
      DISPPARAMS params{args, nullptr, 4, 0};
      (void)listener->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                             nullptr);
    }
  } catch (...) {
    // A listener event is lost; the call goes on.
  }
  return S_OK;
}
