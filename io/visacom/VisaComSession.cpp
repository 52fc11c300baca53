// CVisaComSession: open and close, timeouts, attributes, I/O protocol,
// locks, last status and session information.
#include "io/visacom/VisaComSession.h"

#include <charconv>
#include <string>

#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Variant.h"

namespace {

// In-process, handler, local and remote servers, as VISA-COM clients ask.
constexpr DWORD kClassContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
// Milliseconds that Open may wait for the resource, which is always opened with no lock.
constexpr LONG kOpenTimeout = 2000;

constexpr OLECHAR kNoResourceManager[] =
    u"Could not create instance of VISA-COM Global Resource Manager Component. Make sure it is installed "
    u"properly.";
constexpr OLECHAR kNoFormattedIo[] =
    u"Could not create instance of VISA-COM FormattedIO488 Component. Make sure this component is properly "
    u"installed.";
// Shared by SetProtocol and GetProtocol, so both report the same text for a value outside the
// mapped range.
constexpr const char kUnsupportedProtocol[] = "Unsupported VISA I/O protocol.";

// Keeps the thread's error information across clean-up calls.
class ErrorInfoKeeper {
 public:
  // Takes the thread's current error object, if there is one, so that an error reported before
  // clean-up survives the clean-up calls.
  ErrorInfoKeeper() noexcept { (void)GetErrorInfo(0, m_info.ReleaseAndGetAddressOf()); }
  // Puts the kept error object back and so undoes any error information the clean-up replaced;
  // when none was kept, the thread's current one is left alone.
  ~ErrorInfoKeeper() {
    if (m_info) (void)SetErrorInfo(0, m_info.Get());
  }
  ErrorInfoKeeper(const ErrorInfoKeeper&) = delete;
  ErrorInfoKeeper& operator=(const ErrorInfoKeeper&) = delete;

 private:
  com::ComPtr<IErrorInfo> m_info;
};

template <class I>
[[nodiscard]] HRESULT Query(IUnknown* from, com::ComPtr<I>& to) {
  return from->QueryInterface(I::kIid, reinterpret_cast<void**>(to.ReleaseAndGetAddressOf()));
}

}  // namespace

// ------------------------------------------------------------------- helpers

HRESULT CVisaComSession::ReportIo(const std::string& text) {
  // Without a reporter, the not-initialised error is returned in place of the I/O report.
  if (!Reporter()) return NotInitialized();
  return Reporter()->ReportIoError(text);
}

HRESULT CVisaComSession::ReportNull(const char* method, const char* parameter) {
  if (!Reporter()) return NotInitialized();
  return Reporter()->ReportNullPointer(method, parameter, "");
}

// Drops every interface obtained from the session before closing the session itself. The session
// is reset even when Close fails, and Close's result is what the caller sees. With no session
// held, the result is S_OK.
HRESULT CVisaComSession::ReleaseVisaObjects() {
  m_formattedIo.Reset();
  m_input.Reset();
  m_message.Reset();
  m_register.Reset();
  m_asyncMessage.Reset();
  m_sharedRegister.Reset();
  m_eventManager.Reset();
  if (!m_session) return S_OK;
  const HRESULT hr = m_session->Close();
  m_session.Reset();
  return hr;
}

// ------------------------------------------------------------ open and close

HRESULT CVisaComSession::Initialize(const std::string& resource, IInstrErrorPoller* poller,
                                    IErrorReporter* reporter, IEnumFormatter* enums) {
  // Opening again first lets go of the resource held so far.
  if (m_session) (void)ReleaseVisaObjects();

  // The base session is initialised before any VISA-COM object is created, so its failure returns
  // without going through abandon.
  HRESULT hr = CIoSession::Initialize(resource, poller, reporter, enums);
  if (FAILED(hr)) return hr;

  // Whatever fails from here on leaves the session closed, holding nothing.
  auto abandon = [this](HRESULT failure) {
    // Keeps the error just reported while ReleaseVisaObjects and the base Close run, so the caller
    // still sees it.
    ErrorInfoKeeper keep;
    (void)ReleaseVisaObjects();
    (void)CIoSession::Close();
    return failure;
  };

  com::ComPtr<IResourceManager> manager;
  hr = CoCreateInstance(CLSID_ResourceManager, nullptr, kClassContext, IID_IResourceManager,
                        reinterpret_cast<void**>(manager.ReleaseAndGetAddressOf()));
  // When the first class cannot be created, the alternative class is tried for the same interface.
  // The open is abandoned only when both fail, and the report names the first class id with the
  // second attempt's result.
  if (FAILED(hr))
    hr = CoCreateInstance(CLSID_ResourceManagerAlt, nullptr, kClassContext, IID_IResourceManager,
                          reinterpret_cast<void**>(manager.ReleaseAndGetAddressOf()));
  if (FAILED(hr))
    return abandon(AtlReportError(CLSID_ResourceManager, kNoResourceManager, IID_IResourceManager, hr));

  // Recorded before Open, so it holds the name even when the open then fails.
  m_resourceName = resource;
  // Both strings are owned by com::Bstr; a null from either allocation counts as out of memory.
  com::Bstr name(com::BstrFromUtf8(resource));
  com::Bstr options(SysAllocString(u""));
  if (!name.Get() || !options.Get()) return abandon(E_OUTOFMEMORY);
  hr = manager->Open(name.Get(), NO_LOCK, kOpenTimeout, options.Get(), m_session.ReleaseAndGetAddressOf());
  // A success that returns no session also counts as a failure; the reset drops anything Open may
  // have stored.
  if (FAILED(hr) || !m_session) {
    m_session.Reset();
    return abandon(Reporter()->ReportIoError("Failed to open VISA resource."));
  }

  // The message and event-manager interfaces are required; the second query runs only after the
  // first succeeded.
  hr = Query(m_session.Get(), m_message);
  if (SUCCEEDED(hr)) hr = Query(m_session.Get(), m_eventManager);
  if (FAILED(hr)) return abandon(hr);
  // Optional: resources without them refuse the operations that need them.
  if (FAILED(Query(m_session.Get(), m_register))) m_register.Reset();
  if (FAILED(Query(m_session.Get(), m_asyncMessage))) m_asyncMessage.Reset();
  if (FAILED(Query(m_session.Get(), m_sharedRegister))) m_sharedRegister.Reset();
  // The raw path of this library's own sessions; another IMessage is used through its arrays.
  if (FAILED(Query(m_session.Get(), m_input))) m_input.Reset();

  hr = CoCreateInstance(CLSID_FormattedIO488, nullptr, kClassContext, IID_IFormattedIO488,
                        reinterpret_cast<void**>(m_formattedIo.ReleaseAndGetAddressOf()));
  if (FAILED(hr))
    return abandon(AtlReportError(CLSID_FormattedIO488, kNoFormattedIo, IID_IFormattedIO488, hr));
  // Formatted I/O goes through the message interface, so m_message must already be held when this
  // call is made.
  hr = m_formattedIo->putref_IO(m_message.Get());
  if (FAILED(hr)) return abandon(hr);
  // The resource manager is not needed once the session is open.
  manager.Reset();

  // The last step of the open; its failure, like every earlier one, leaves the session closed.
  hr = CompleteOpen();
  if (FAILED(hr)) return abandon(hr);
  return hr;
}

// The base session closes first and its result is dropped; the caller gets the result of releasing
// the VISA-COM objects.
HRESULT CVisaComSession::Close() {
  (void)CIoSession::Close();
  return ReleaseVisaObjects();
}

// ------------------------------------------------------------------ timeouts

HRESULT CVisaComSession::SetTimeout(int32_t milliseconds) {
  // Closed() holds while the session, the message interface or the buffer is missing.
  if (Closed()) return NotInitialized();
  return m_session->put_Timeout(milliseconds);
}

// A null pointer is reported before the closed check; the out value is written only when VISA-COM
// succeeds.
HRESULT CVisaComSession::GetTimeout(int32_t* plTimeout) {
  if (!plTimeout) return ReportNull("GetTimeout", "plTimeout");
  if (Closed()) return NotInitialized();
  LONG value = 0;
  const HRESULT hr = m_session->get_Timeout(&value);
  if (SUCCEEDED(hr)) *plTimeout = value;
  return hr;
}

// ---------------------------------------------------------------- attributes

HRESULT CVisaComSession::SetAttributeVariant(int32_t attribute, VARIANT& value) {
  // value is cleared in every case, even when the session is closed, so callers give up any string
  // it holds. The integer overloads reach the closed check only here.
  const HRESULT hr = Closed() ? NotInitialized() : m_session->SetAttribute(attribute, value);
  (void)VariantClear(&value);
  return hr;
}

HRESULT CVisaComSession::SetAttribute(int32_t attribute, const std::string& value) {
  if (Closed()) return NotInitialized();
  VARIANT v;
  VariantInit(&v);
  v.bstrVal = com::BstrFromUtf8(value);
  // The type is set only after the allocation succeeded, so this early return leaves no string to
  // free.
  if (!v.bstrVal) return E_OUTOFMEMORY;
  v.vt = VT_BSTR;
  return SetAttributeVariant(attribute, v);
}

HRESULT CVisaComSession::SetAttribute(int32_t attribute, bool value) {
  // true is sent as the 32-bit integer 1 and false as 0.
  return SetAttribute(attribute, static_cast<uint32_t>(value ? 1 : 0));
}

HRESULT CVisaComSession::SetAttribute(int32_t attribute, uint64_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I8;
  // The bit pattern is kept, so 2^64-1 goes out as the VT_I8 value -1.
  v.llVal = static_cast<LONGLONG>(value);
  return SetAttributeVariant(attribute, v);
}

HRESULT CVisaComSession::SetAttribute(int32_t attribute, uint32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  // The bit pattern is kept here too, so 0xFFFFFFFF goes out as -1.
  v.lVal = static_cast<LONG>(value);
  return SetAttributeVariant(attribute, v);
}

HRESULT CVisaComSession::SetAttribute(int32_t attribute, uint16_t value) {
  // Widened without a sign, so 65535 is sent as 65535.
  return SetAttribute(attribute, static_cast<uint32_t>(value));
}

HRESULT CVisaComSession::SetAttribute(int32_t attribute, uint8_t value) {
  return SetAttribute(attribute, static_cast<uint32_t>(value));
}

template <class Store>
HRESULT CVisaComSession::GetAttributeAs(int32_t attribute, VARTYPE type, const char* typeName, Store store) {
  // Converts the attribute in place to type and hands it to store only when the conversion
  // succeeds. A failed read returns VISA-COM's result unchanged.
  if (Closed()) return NotInitialized();
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = m_session->GetAttribute(attribute, &value);
  if (FAILED(hr)) {
    (void)VariantClear(&value);
    return hr;
  }
  if (FAILED(VariantChangeType(&value, &value, 0, type))) {
    (void)VariantClear(&value);
    // Sixteen characters hold any int32 in decimal, which needs at most 11 with its sign; for
    // example, attribute -5 gives "-5".
    char digits[16] = {};
    const auto end = std::to_chars(digits, digits + sizeof digits, attribute).ptr;
    return ReportIo("GetAttribute could not convert attribute with ID " + std::string(digits, end) +
                    " to a " + typeName + " value.");
  }
  // store must not keep the variant's contents, because the variant is cleared right after.
  store(value);
  (void)VariantClear(&value);
  return hr;
}

HRESULT CVisaComSession::GetAttribute(int32_t attribute, std::string& value) {
  return GetAttributeAs(attribute, VT_BSTR, "string", [&](const VARIANT& v) {
    // value is replaced rather than appended to, and only on success.
    value.clear();
    value.append(com::Utf8FromBstr(v.bstrVal));
  });
}

HRESULT CVisaComSession::GetAttribute(int32_t attribute, bool* pbValue) {
  if (!pbValue) return ReportNull("GetAttribute", "pbValue");
  // Any non-zero VARIANT_BOOL counts as true.
  return GetAttributeAs(attribute, VT_BOOL, "boolean", [&](const VARIANT& v) { *pbValue = v.boolVal != 0; });
}

HRESULT CVisaComSession::GetAttribute(int32_t attribute, uint64_t* pullValue) {
  if (!pullValue) return ReportNull("GetAttribute", "pullValue");
  return GetAttributeAs(attribute, VT_UI8, "UINT64", [&](const VARIANT& v) { *pullValue = v.ullVal; });
}

HRESULT CVisaComSession::GetAttribute(int32_t attribute, uint32_t* pulValue) {
  if (!pulValue) return ReportNull("GetAttribute", "pulValue");
  return GetAttributeAs(attribute, VT_UI4, "UINT32", [&](const VARIANT& v) { *pulValue = v.ulVal; });
}

HRESULT CVisaComSession::GetAttribute(int32_t attribute, uint16_t* pusValue) {
  if (!pusValue) return ReportNull("GetAttribute", "pusValue");
  return GetAttributeAs(attribute, VT_UI2, "UINT16", [&](const VARIANT& v) { *pusValue = v.uiVal; });
}

HRESULT CVisaComSession::GetAttribute(int32_t attribute, uint8_t* puchValue) {
  if (!puchValue) return ReportNull("GetAttribute", "puchValue");
  return GetAttributeAs(attribute, VT_UI1, "UINT8", [&](const VARIANT& v) { *puchValue = v.bVal; });
}

// -------------------------------------------------------------- I/O protocol

HRESULT CVisaComSession::SetProtocol(VisaIoProtocol protocol) {
  if (Closed()) return NotInitialized();
  // The enum's values 0 to 4 are sent as VISA-COM values 1 to 5; for example, 2 goes out as 3. Any
  // other value is refused without touching the session.
  const int32_t value = static_cast<int32_t>(protocol);
  if (value < 0 || value > 4) return ReportIo(kUnsupportedProtocol);
  return m_message->put_IOProtocol(static_cast<IOProtocol>(value + 1));
}

HRESULT CVisaComSession::GetProtocol(VisaIoProtocol* peProtocol) {
  if (!peProtocol) return ReportNull("GetProtocol", "peProtocol");
  if (Closed()) return NotInitialized();
  IOProtocol value = PROT_NORMAL;
  const HRESULT hr = m_message->get_IOProtocol(&value);
  if (FAILED(hr)) return hr;
  // The inverse of SetProtocol: a VISA-COM value outside the range is refused, and *peProtocol
  // stays unchanged.
  if (value < PROT_NORMAL || value > PROT_USBTMC_VENDOR) return ReportIo(kUnsupportedProtocol);
  *peProtocol = static_cast<VisaIoProtocol>(value - 1);
  return hr;
}

// --------------------------------------------------------------------- locks

HRESULT CVisaComSession::Lock(int32_t lockType, int32_t timeout, const std::string& requestedKey,
                              std::string* accessKey) {
  if (Closed()) return NotInitialized();
  AccessMode mode = NO_LOCK;
  // Only exclusive and shared locks are accepted; any other mode, including no lock, is refused
  // before the session is asked.
  switch (static_cast<VisaAccessMode>(lockType)) {
    case VisaAccessMode::ExclusiveLock:
      mode = EXCLUSIVE_LOCK;
      break;
    case VisaAccessMode::SharedLock:
      mode = SHARED_LOCK;
      break;
    default:
      return ReportIo("Unsupported VISA session access mode.");
  }
  com::Bstr key(com::BstrFromUtf8(requestedKey));
  if (!key.Get()) return E_OUTOFMEMORY;
  BSTR granted = nullptr;
  const HRESULT hr = m_session->LockRsrc(mode, timeout, key.Get(), &granted);
  // accessKey is optional. The granted key is copied only on success and is freed in every case;
  // freeing null does nothing.
  if (SUCCEEDED(hr) && accessKey) {
    accessKey->clear();
    accessKey->append(com::Utf8FromBstr(granted));
  }
  SysFreeString(granted);
  return hr;
}

HRESULT CVisaComSession::Unlock() {
  if (Closed()) return NotInitialized();
  return m_session->UnlockRsrc();
}

// --------------------------------------------------------------- last status

HRESULT CVisaComSession::GetLastStatus(int32_t* pStatus) {
  if (!pStatus) return ReportNull("GetLastStatus", "pStatus");
  if (Closed()) return NotInitialized();
  HRESULT status = S_OK;
  // VISA-COM gives the status as an HRESULT, which is stored as int32_t unchanged.
  const HRESULT hr = m_session->get_LastStatus(&status);
  if (SUCCEEDED(hr)) *pStatus = status;
  return hr;
}

// ------------------------------------------------------- session information

HRESULT CVisaComSession::GetInfoString(HRESULT (IVisaSession::*getter)(BSTR*), std::string& out) {
  if (Closed()) return NotInitialized();
  BSTR text = nullptr;
  // getter is one of IVisaSession's string properties, called on the held session. out is replaced
  // only on success, and the returned string is freed either way.
  const HRESULT hr = (m_session.Get()->*getter)(&text);
  if (SUCCEEDED(hr)) {
    out.clear();
    out.append(com::Utf8FromBstr(text));
  }
  SysFreeString(text);
  return hr;
}

HRESULT CVisaComSession::GetResourceName(std::string& name) {
  return GetInfoString(&IVisaSession::get_ResourceName, name);
}

HRESULT CVisaComSession::GetInterfaceName(std::string& name) {
  return GetInfoString(&IVisaSession::get_HardwareInterfaceName, name);
}

HRESULT CVisaComSession::GetResourceClass(std::string& resourceClass) {
  return GetInfoString(&IVisaSession::get_ResourceClass, resourceClass);
}

HRESULT CVisaComSession::GetManufacturerName(std::string& name) {
  return GetInfoString(&IVisaSession::get_ResourceManufacturerName, name);
}

HRESULT CVisaComSession::GetInterfaceType(VisaInterfaceType* peType) {
  if (!peType) return ReportNull("GetInterfaceType", "peType");
  if (Closed()) return NotInitialized();
  SHORT type = 0;
  const HRESULT hr = m_session->get_HardwareInterfaceType(&type);
  // Interface types from INTF_GPIB to INTF_USB move down by one into VisaInterfaceType; any other
  // type becomes VisaInterfaceType::Other.
  if (SUCCEEDED(hr))
    *peType = (type >= INTF_GPIB && type <= INTF_USB) ? static_cast<VisaInterfaceType>(type - 1)
                                                      : VisaInterfaceType::Other;
  return hr;
}

HRESULT CVisaComSession::GetInterfaceNumber(uint16_t* pusNumber) {
  if (!pusNumber) return ReportNull("GetInterfaceNumber", "pusNumber");
  if (Closed()) return NotInitialized();
  SHORT number = 0;
  const HRESULT hr = m_session->get_HardwareInterfaceNumber(&number);
  // The SHORT's bits are kept, so -1 becomes 65535.
  if (SUCCEEDED(hr)) *pusNumber = static_cast<uint16_t>(number);
  return hr;
}

HRESULT CVisaComSession::GetManufacturerId(uint16_t* pusId) {
  if (!pusId) return ReportNull("GetManufacturerId", "pusId");
  if (Closed()) return NotInitialized();
  SHORT id = 0;
  const HRESULT hr = m_session->get_ResourceManufacturerID(&id);
  // Reinterpreted in the same way as the interface number, so a negative id comes back above
  // 32767.
  if (SUCCEEDED(hr)) *pusId = static_cast<uint16_t>(id);
  return hr;
}
