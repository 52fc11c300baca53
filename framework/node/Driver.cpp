/*
 * Implements CDriver's inherent members. It builds and tears down the reporter, trace log and
 * coercion records. It answers lookups of the options, initial settings and virtual, physical and
 * qualified names that the configuration loader filled. It converts enum values to keywords per
 * instrument model and serves the IVI identity and option properties. Option and setting names are
 * looked up in lower case, and missing values fall back to empty text or to the name asked for.
 * Unsupported members report that through the reporter, which becomes a shared one without call
 * context when the driver has none.
 */
#include "framework/node/Driver.h"

#include <new>

#include "framework/enums/EnumConverter.h"
#include "framework/error/ErrorReporter.h"
#include "framework/error/HResultException.h"
#include "framework/node/DriverClass.h"
#include "framework/node/ModelTable.h"
#include "framework/trace/TraceLog.h"
#include "io/engine/IoInterfaces.h"
#include "platform/com/Bstr.h"
#include "platform/os/AtLoad.h"
#include "platform/os/Text.h"
#include "platform/visa/ClassObjects.h"
#include "platform/visa/VisaCom.h"

namespace {

// A key that is not there gives empty text; callers lower the key first.
std::string Lookup(const std::unordered_map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

CDriver::CDriver() = default;

CDriver::~CDriver() {
  // A driver is closed before its last reference goes (CloseUnheld); an
  // aggregated one may not be, and its session must not outlive it.
  if (m_ioSessionOpen) (void)m_visaCom.Close();
}

// --- Final construction and release ---

HRESULT CDriver::InitializeIdentity() {
  m_identity.prefix = orx::kDriverIdentity.prefix;
  m_identity.identifier = orx::kDriverIdentity.identifier;
  m_identity.vendor = orx::kDriverIdentity.vendor;
  m_identity.description = orx::kDriverIdentity.description;
  m_identity.revision = orx::kDriverIdentity.version;
  m_identity.groupCapabilities = "";
  m_identity.supportedModels.clear();
  // The supported models are the model column of kModelSeriesRows joined by commas, e.g. rows A
  // and B give "A,B".
  for (const ModelSeriesRow& row : kModelSeriesRows) {
    if (!m_identity.supportedModels.empty()) m_identity.supportedModels += ',';
    m_identity.supportedModels += row.model;
  }
  m_identity.defaultModel = orx::kDriverIdentity.defaultModel;
  m_identity.specificationMinorVersion = 0;
  m_identity.specificationMajorVersion = 0;
  // With this false, put_InterchangeCheck refuses to turn the check on.
  m_identity.interchangeCheckSupported = false;
  m_identity.selfTestTimeout = 2000;
  m_identity.disableTimeout = 2000;
  m_identity.resetTimeout = 2000;

  try {
    // The reporter gets this driver as its call-context provider and must exist before the session
    // is handed it below.
    m_reporter = std::make_unique<CTorvaneOrx4nErrorReporter>(CLSID_TorvaneOrx4n,
                                                              static_cast<ICallContextProvider*>(this));
    m_traceLog = std::make_unique<CTraceLog>();
  } catch (...) {
    return orx::HResultFromCurrentException();
  }
  // A call that reaches the session before it is opened (while simulating)
  // fails with NotInitialized (12) and its text.
  m_visaCom.SetErrorReporter(GetErrorReporter());
  // Registering twice does nothing.
  HRESULT hr = visa::RegisterClassObjects();
  // A failed registration skips OnFinalConstruct. Its HRESULT is returned only after the coercion
  // records are created.
  if (SUCCEEDED(hr)) hr = OnFinalConstruct();
  try {
    m_coercionRecords = std::make_unique<CCoercionRecords>();
  } catch (...) {
    return orx::HResultFromCurrentException();
  }
  return hr;
}

void CDriver::TerminateIdentity() {
  // Teardown runs opposite to construction: the final releases first, then the session drops the
  // reporter, and only then do the trace log and reporter go.
  OnFinalRelease();
  CNode::FinalRelease();
  // The reporter goes next: the session lets go of it.
  m_visaCom.SetErrorReporter(nullptr);
  m_traceLog.reset();  // ends an open trace file
  m_reporter.reset();
}

IErrorReporter* CDriver::GetErrorReporter() {
  return m_reporter.get();
}

// Builds the fallback reporter that Reporter() hands out; it has no call-context provider.
CTorvaneOrx4nErrorReporter MakeReporterWithoutContext() {
  return CTorvaneOrx4nErrorReporter(CLSID_TorvaneOrx4n, nullptr);
}

IErrorReporter& CDriver::Reporter() {
  // Before InitializeIdentity or after TerminateIdentity the driver has no reporter, so errors go
  // to the shared one.
  if (m_reporter) return *m_reporter;
  return os::AtLoad<CTorvaneOrx4nErrorReporter, &MakeReporterWithoutContext>::Get();
}

// --- Driver-wide questions ---

std::string CDriver::GetInstrumentModel() {
  // The model stays hidden until the driver is initialized, so enum conversions and
  // get_InstrumentModel see empty text before then.
  return m_initialized ? m_instrumentModel : std::string();
}

std::string CDriver::GetInitOption(const std::string& name) {
  return Lookup(m_initOptions, os::LowerAscii(name));
}

std::string CDriver::GetDriverSetupOption(const std::string& name) {
  return Lookup(m_driverSetupOptions, os::LowerAscii(name));
}

bool CDriver::GetInitialSetting(const std::string& name, VARIANT* out) {
  if (!out) return false;
  // VariantCopy clears *out first, so out must hold a valid VARIANT. A failed copy throws rather
  // than returning false.
  auto it = m_initialSettings.find(os::LowerAscii(name));
  if (it == m_initialSettings.end()) return false;
  orx::ThrowIfFailed(VariantCopy(out, it->second.Get()));
  return true;
}

bool CDriver::GetInitialSettingString(const std::string& name, std::string* out) {
  if (!out) return false;
  com::Variant value;
  // Only a setting stored as a string qualifies; an integer setting is not turned into text.
  if (!GetInitialSetting(name, value.Get()) || value->vt != VT_BSTR) return false;
  *out = com::Utf8FromBstr(value->bstrVal);
  return true;
}

bool CDriver::GetInitialSettingLong(const std::string& name, int32_t* out) {
  if (!out) return false;
  com::Variant value;
  if (!GetInitialSetting(name, value.Get())) return false;
  com::Variant converted;
  // VariantChangeType does the conversion: the string "12" gives 12, while text that is not a
  // number makes this return false.
  if (FAILED(VariantChangeType(converted.Get(), value.Get(), 0, VT_I4))) return false;
  *out = converted->lVal;
  return true;
}

bool CDriver::GetInitialSettingDouble(const std::string& name, double* out) {
  if (!out) return false;
  com::Variant value;
  if (!GetInitialSetting(name, value.Get())) return false;
  com::Variant converted;
  if (FAILED(VariantChangeType(converted.Get(), value.Get(), 0, VT_R8))) return false;
  *out = converted->dblVal;
  return true;
}

bool CDriver::GetInitialSettingBool(const std::string& name, bool* out) {
  if (!out) return false;
  com::Variant value;
  if (!GetInitialSetting(name, value.Get())) return false;
  com::Variant converted;
  // A boolean kept as VT_I2 -1 converts to VARIANT_TRUE and yields true; 0 yields false.
  if (FAILED(VariantChangeType(converted.Get(), value.Get(), 0, VT_BOOL))) return false;
  *out = converted->boolVal != 0;
  return true;
}

std::string CDriver::GetPhysicalName(const std::string& name) {
  auto it = m_virtualNames.find(os::LowerAscii(name));
  // A name with no virtual mapping is used as it stands. Everything up to and including the first
  // "!!" is dropped, so "Rc!!Out1" gives "Out1".
  std::string physical = it == m_virtualNames.end() ? name : it->second;
  const size_t separator = physical.find("!!");
  if (separator != std::string::npos) physical.erase(0, separator + 2);
  return physical;
}

std::string CDriver::GetVirtualName(const std::string& name) {
  // This is the reverse lookup through the lowered physical names; an unknown name comes back
  // unchanged.
  auto it = m_physicalNames.find(os::LowerAscii(name));
  return it == m_physicalNames.end() ? name : it->second;
}

std::string CDriver::GetQualifiedName(const std::string& repCapName, const std::string& instanceName) {
  // The key is matched exactly, with case, against the physical names LoadPhysicalNames stored.
  // With no match the instance name is returned.
  auto it = m_qualifiedNames.find(repCapName + "!!" + instanceName);
  return it == m_qualifiedNames.end() ? instanceName : it->second;
}

// --- IEnumFormatter ---

IEnumCommandConverter* CDriver::FindConverter(const std::string& enumName, HRESULT* hr) {
  const CCallContext* context = GetCallContext();
  // Converters are found by enum name and the current call context's key. An unknown name is
  // reported as unrecoverable into *hr.
  IEnumCommandConverter* converter = GetEnumCommandConverter(enumName, context->GetKey());
  if (!converter) *hr = Reporter().ReportCannotRecover("Unrecognized enum name '" + enumName + "'.");
  return converter;
}

HRESULT CDriver::FormatEnumValue(const std::string& enumName, int32_t value, std::string& keyword) {
  try {
    HRESULT hr = S_OK;
    IEnumCommandConverter* converter = FindConverter(enumName, &hr);
    if (!converter) return hr;
    // The keyword depends on the model, which is empty until initialized. A value with no keyword
    // is reported as an invalid long.
    if (converter->ToCommand(GetInstrumentModel(), value, keyword)) return S_OK;
    return Reporter().ReportInvalidLong("nVal", value, "%d", "");
  } catch (...) {
    return orx::HResultFromCurrentException();
  }
}

HRESULT CDriver::ParseEnumValue(const std::string& enumName, const std::string& response, int32_t* value) {
  try {
    HRESULT hr = S_OK;
    IEnumCommandConverter* converter = FindConverter(enumName, &hr);
    if (!converter) return hr;
    if (converter->FromCommand(GetInstrumentModel(), response, value)) return S_OK;
    return Reporter().ReportUnexpectedResponse("Unexpected value '" + response + "' for enum '" + enumName +
                                               "'.");
  } catch (...) {
    return orx::HResultFromCurrentException();
  }
}

int32_t CDriver::GetMaxKeywordLength(const std::string& enumName) {
  try {
    const CCallContext* context = GetCallContext();
    IEnumCommandConverter* converter = GetEnumCommandConverter(enumName, context->GetKey());
    // 0 stands for an unknown enum and for any exception, as this method returns no HRESULT.
    return converter ? converter->GetMaxCommandLength() : 0;
  } catch (...) {
    return 0;
  }
}

// --- Identity members ---

HRESULT CDriver::PutString(const char* method, const std::string& text, BSTR* val) {
  // A null val is reported. A failed BSTR allocation returns E_OUTOFMEMORY.
  if (!val) return Reporter().ReportNullPointer(method, "val", "");
  *val = com::BstrFromUtf8(text);
  return *val ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDriver::PutFlag(const char* method, bool flag, VARIANT_BOOL* val) {
  if (!val) return Reporter().ReportNullPointer(method, "val", "");
  *val = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CDriver::get_Description(BSTR* val) {
  return PutString("get_Description", m_identity.description + " [Compiled for 64-bit.]", val);
}
HRESULT CDriver::get_Revision(BSTR* val) {
  return PutString("get_Revision", m_identity.revision, val);
}
HRESULT CDriver::get_Vendor(BSTR* val) {
  return PutString("get_Vendor", m_identity.vendor, val);
}
HRESULT CDriver::get_GroupCapabilities(BSTR* val) {
  return PutString("get_GroupCapabilities", m_identity.groupCapabilities, val);
}
HRESULT CDriver::get_Identifier(BSTR* val) {
  return PutString("get_Identifier", m_identity.identifier, val);
}

HRESULT CDriver::get_InstrumentFirmwareRevision(BSTR* val) {
  // While simulating, the firmware revision is "Sim" before the driver revision, e.g. "Sim1.2" for
  // "1.2", and the manufacturer below is the driver's vendor.
  return PutString("get_InstrumentFirmwareRevision",
                   GetSimulate() ? "Sim" + m_identity.revision : m_firmwareRevision, val);
}

HRESULT CDriver::get_InstrumentManufacturer(BSTR* val) {
  return PutString("get_InstrumentManufacturer", GetSimulate() ? m_identity.vendor : m_instrumentManufacturer,
                   val);
}

HRESULT CDriver::get_InstrumentModel(BSTR* val) {
  return PutString("get_InstrumentModel", GetInstrumentModel(), val);
}

HRESULT CDriver::get_SpecificationMajorVersion(int32_t* val) {
  if (!val) return Reporter().ReportNullPointer("get_SpecificationMajorVersion", "val", "");
  *val = m_identity.specificationMajorVersion;
  return S_OK;
}

HRESULT CDriver::get_SpecificationMinorVersion(int32_t* val) {
  if (!val) return Reporter().ReportNullPointer("get_SpecificationMinorVersion", "val", "");
  *val = m_identity.specificationMinorVersion;
  return S_OK;
}

HRESULT CDriver::get_SupportedInstrumentModels(BSTR* val) {
  return PutString("get_SupportedInstrumentModels", m_identity.supportedModels, val);
}
HRESULT CDriver::get_LogicalName(BSTR* val) {
  return PutString("get_LogicalName", m_logicalName, val);
}
HRESULT CDriver::get_IoResourceDescriptor(BSTR* val) {
  return PutString("get_IoResourceDescriptor", m_resourceDescriptor, val);
}

// --- Option members ---

HRESULT CDriver::get_Cache(VARIANT_BOOL* val) {
  return PutFlag("get_Cache", m_flags.cache, val);
}

HRESULT CDriver::put_Cache(VARIANT_BOOL val) {
  m_flags.cache = val != 0;
  // Turning caching off invalidates every entry in the node tree, so values stored earlier are not
  // read back once caching is on again.
  if (!m_flags.cache) (void)InvalidateAllAttributes();
  return S_OK;
}

HRESULT CDriver::get_InterchangeCheck(VARIANT_BOOL* val) {
  return PutFlag("get_InterchangeCheck", m_flags.interchangeCheck, val);
}

HRESULT CDriver::put_InterchangeCheck(VARIANT_BOOL val) {
  // Only turning the check on is refused while the identity says it is unsupported; turning it off
  // always succeeds.
  if (val != 0 && !m_identity.interchangeCheckSupported)
    return Reporter().ReportEnumValueNotSupported("VARIANT_TRUE", "val", "put_InterchangeCheck", "");
  m_flags.interchangeCheck = val != 0;
  return S_OK;
}

HRESULT CDriver::get_QueryInstrumentStatus(VARIANT_BOOL* val) {
  return PutFlag("get_QueryInstrumentStatus", m_flags.queryInstrumentStatus, val);
}

HRESULT CDriver::put_QueryInstrumentStatus(VARIANT_BOOL val) {
  m_flags.queryInstrumentStatus = val != 0;
  // Turning status queries on against a real instrument first clears its status with *CLS and
  // returns that result.
  if (m_flags.queryInstrumentStatus && !GetSimulate()) return ClearStatus();
  return S_OK;
}

HRESULT CDriver::get_RangeCheck(VARIANT_BOOL* val) {
  return PutFlag("get_RangeCheck", m_flags.rangeCheck, val);
}

HRESULT CDriver::put_RangeCheck(VARIANT_BOOL val) {
  m_flags.rangeCheck = val != 0;
  return S_OK;
}

HRESULT CDriver::get_RecordCoercions(VARIANT_BOOL* val) {
  return PutFlag("get_RecordCoercions", m_flags.recordCoercions, val);
}

HRESULT CDriver::put_RecordCoercions(VARIANT_BOOL val) {
  m_flags.recordCoercions = val != 0;
  return S_OK;
}

HRESULT CDriver::get_Simulate(VARIANT_BOOL* val) {
  return PutFlag("get_Simulate", m_flags.simulate, val);
}

HRESULT CDriver::put_Simulate(VARIANT_BOOL val) {
  // Once the flags saved by LoadConfiguration say simulate, simulation cannot be turned off;
  // turning it on is always allowed.
  if (m_savedFlags.simulate && val == 0) return Reporter().ReportCannotChangeSimulation("");
  m_flags.simulate = val != 0;
  return S_OK;
}

HRESULT CDriver::get_DriverSetup(BSTR* val) {
  return PutString("get_DriverSetup", m_driverSetup, val);
}

HRESULT CDriver::InvalidateAllAttributes() {
  if (CNode* root = GetRootLink()) InvalidateCacheTree(*root);
  return S_OK;
}

void CDriver::InvalidateCacheTree(CNode& node) noexcept {
  // The walk is depth first: the node's own entries, then each non-null child of every child
  // collection.
  node.InvalidateCache();
  for (const auto& [className, children] : node.GetChildCollections())
    for (CNode* child : children)
      if (child) InvalidateCacheTree(*child);
}

// --- Interchange and coercion members ---

HRESULT CDriver::ClearInterchangeWarnings() {
  return Reporter().ReportMethodNotSupported("ClearInterchangeWarnings", "");
}

HRESULT CDriver::GetNextInterchangeWarning(BSTR* pbstrWarning) {
  // The output is set to null before the not-supported error is returned.
  if (!pbstrWarning) return Reporter().ReportNullPointer("GetNextInterchangeWarning", "pbstrWarning", "");
  *pbstrWarning = nullptr;
  return Reporter().ReportMethodNotSupported("GetNextInterchangeWarning", "");
}

HRESULT CDriver::ResetInterchangeCheck() {
  return Reporter().ReportMethodNotSupported("ResetInterchangeCheck", "");
}

HRESULT CDriver::GetNextCoercionRecord(BSTR* val) {
  if (!val) return Reporter().ReportNullPointer("GetNextCoercionRecord", "val", "");
  *val = nullptr;
  // With recording off or no records left, an empty string is returned and nothing is removed.
  const bool take = m_flags.recordCoercions && m_coercionRecords && !m_coercionRecords->empty();
  BSTR record = com::BstrFromUtf8(take ? m_coercionRecords->front() : std::string());
  if (!record) return E_OUTOFMEMORY;
  // The record is removed only after its BSTR exists, so a failed allocation loses no record.
  if (take) m_coercionRecords->pop_front();
  *val = record;
  return S_OK;
}

HRESULT CDriver::AttachToExistingCSession() {
  return Reporter().ReportMethodNotSupported("AttachToExistingCSession", "");
}

HRESULT CDriver::get_NativeCHandle(int32_t* val) {
  if (!val) return Reporter().ReportNullPointer("get_NativeCHandle", "val", "");
  *val = 0;
  return Reporter().ReportPropertyNotSupported("get_NativeCHandle", "");
}

// --- Instrument operations ---

HRESULT CDriver::ClearStatus() {
  // Simulation needs no I/O. Without a session the call fails with NotInitialized.
  if (GetSimulate()) return S_OK;
  IIoSession* session = GetIoSession();
  if (!session) return Reporter().ReportNotInitialized("");
  return session->WriteString("*CLS", true, kIoKeepTimeout);
}
