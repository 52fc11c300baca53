/*
 * Reads one session's driver settings out of the IVI Configuration Store into CDriver.
 * LoadConfiguration clears every setting of an earlier session and opens the store, then takes one
 * of three paths. With no store, the name is an I/O resource descriptor and only the option string
 * applies. A store that is not valid fails with the file's own text. A readable store goes to
 * LoadFromStore, which resolves the name as a driver session or logical name and otherwise falls
 * back to the driver's own software module. The loaders fill the virtual-name maps, flags, initial
 * settings, model and physical names that Driver.cpp later looks up.
 */
#include "framework/node/ConfigLoader.h"

#include <new>
#include <string>

#include "framework/error/HResultException.h"
#include "framework/node/Driver.h"
#include "framework/node/OptionString.h"
#include "io/engine/Callbacks.h"
#include "platform/com/Bstr.h"
#include "platform/ivi/ConfigStore.h"
#include "platform/os/Text.h"
#include "platform/visa/ResourceName.h"

namespace orx {

// The master location is used only when the process default is empty. The same text appears in
// LoadFromStore's messages, so they name the file that was read.
std::string ConfigurationStoreLocation() {
  std::string location = ivi::ConfigStore::ProcessDefaultLocation();
  if (location.empty()) location = ivi::ConfigStore::MasterLocation();
  return location;
}

// The store is reset first, so after a throw the caller sees a null store along with the HRESULT
// made from the exception. Otherwise the result is that of Deserialize.
[[nodiscard]] HRESULT OpenConfigurationStore(std::unique_ptr<ivi::ConfigStore>& store) {
  store.reset();
  try {
    store = std::make_unique<ivi::ConfigStore>();
    return store->Deserialize(ConfigurationStoreLocation());
  } catch (...) {
    return com::HResultFromCurrentException();
  }
}

}  // namespace orx

namespace {

std::string RangeText(const ivi::VirtualRange& range) {
  return std::to_string(range.Min()) + " to " + std::to_string(range.Max());
}

// A name without "::" that does not parse as a resource string: a logical
// name or driver session was meant.
bool IsMeantForTheStore(const std::string& name) {
  // A name with "::", as in a VISA resource string, is never meant for the store. A plain name
  // counts as meant for it unless ParseResource finds a resource in it.
  return name.find("::") == std::string::npos && !visa::ParseResource(name).resource;
}

// The line that a failed open adds for such a name: why the store did not
// resolve it (what), and what to do.
std::string NameNote(const std::string& name, const std::string& what) {
  return os::QuotedText(name) + " is no logical name or driver session either: " + what + ".";
}

// "the logical name 'myload'" or "the driver session 'MYLOAD'" of the store
// when name differs from it only in case (the store's names compare with
// case); else empty. Looked up in the order of GetDriverSession.
std::string NameInOtherCase(const ivi::ConfigStore& store, const std::string& name) {
  // Logical names are searched before driver sessions and the first case-insensitive match wins,
  // so a name that matches both reports only the logical name.
  for (const ivi::LogicalName& item : store.LogicalNames())
    if (os::EqualsNoCase(item.Name(), name)) return "the logical name " + os::QuotedText(item.Name());
  for (const ivi::DriverSession& item : store.DriverSessions())
    if (os::EqualsNoCase(item.Name(), name)) return "the driver session " + os::QuotedText(item.Name());
  return {};
}

}  // namespace

HRESULT CDriver::LoadConfiguration(BSTR resourceName, BSTR optionString) {
  HRESULT hr = S_OK;
  try {
    // Every per-session field is cleared before the store is read, whichever branch follows, so a
    // second load never keeps names, options or settings from the first.
    const std::string name = com::Utf8FromBstr(resourceName);
    m_optionString = com::Utf8FromBstr(optionString);
    m_resourceDescriptor.clear();
    m_resourceNameNote.clear();
    m_logicalName.clear();
    // The model comes anew from this configuration (or the instrument): a
    // model of an earlier session would gate the members by the wrong series.
    m_instrumentModel.clear();
    m_initOptions.clear();
    m_driverSetupOptions.clear();
    m_initialSettings.clear();
    m_virtualNames.clear();
    m_physicalNames.clear();
    m_qualifiedNames.clear();
    SetDefaultOperationFlags();

    std::unique_ptr<ivi::ConfigStore> store;
    hr = orx::OpenConfigurationStore(store);
    // With no store the name is used as it stands. A note is kept only when the name looks meant
    // for the store, so a later failed open can say why it was not resolved.
    if (ivi::IsNoStore(hr)) {
      m_resourceDescriptor = name;
      if (IsMeantForTheStore(name))
        m_resourceNameNote = NameNote(name, ivi::ConfigStore::NoStoreText(hr, store->ErrorText()));
      hr = ProcessOptionString(m_optionString);
    } else if (hr == ivi::kStoreInvalid) {
      hr = Reporter().ReportInvalidFileFormat(store->ErrorText());
    } else if (SUCCEEDED(hr)) {
      // Any other failure is reported with the store's text when it has one. Otherwise it is
      // returned as it came.
      hr = LoadFromStore(*store, name);
    } else if (store && !store->ErrorText().empty()) {
      // The store could not be opened at all: it is not taken for missing.
      hr = Reporter().ReportHResult(hr, "TorvaneOrx4n: " + store->ErrorText() + ".");
    }
  } catch (...) {
    hr = orx::HResultFromCurrentException();
  }
  // Also after a failure: the saved flags are those the step ended with.
  if (m_flags.simulate && m_instrumentModel.empty()) m_instrumentModel = m_identity.defaultModel;
  // This runs after success or failure. The saved flags are what put_Simulate checks later. Just
  // above, a simulated session that got no model while loading takes the identity's default model.
  SaveOperationFlags();
  return hr;
}

HRESULT CDriver::LoadFromStore(const ivi::ConfigStore& store, const std::string& resourceName) {
  const ivi::DriverSession* session = nullptr;
  // A failed lookup is treated like a name that is not there, so loading goes on with the software
  // module.
  if (FAILED(store.GetDriverSession(resourceName, &session))) session = nullptr;
  HRESULT hr = S_OK;
  if (session) {
    // The session's flags, descriptor and virtual names come first and the option string is
    // processed after them. Physical names are read only when the session has a software module.
    // The first failure ends the chain.
    m_logicalName = resourceName;
    hr = LoadDriverConfiguration(session);
    if (SUCCEEDED(hr)) hr = LoadConfigurableInitialSettings(session);
    if (SUCCEEDED(hr)) hr = ProcessOptionString(m_optionString);
    if (SUCCEEDED(hr) && session->SoftwareModule()) hr = LoadPhysicalNames(*session->SoftwareModule());
    return hr;
  }
  // With no session of that name, the name becomes the resource descriptor, and the software
  // module named by the identity prefix must exist, else loading cannot go on.
  m_resourceDescriptor = resourceName;
  const std::string location = orx::ConfigurationStoreLocation();
  const std::string otherCase = NameInOtherCase(store, resourceName);
  const ivi::SoftwareModule* module = nullptr;
  if (FAILED(store.SoftwareModules().Item(m_identity.prefix, &module)) || !module)
    return Reporter().ReportCannotRecover(
        "Software module could not be loaded from the IVI Configuration Store.\r\nThe store " + location +
        " names no driver session or logical name '" + resourceName + "'" +
        (otherCase.empty() ? "" : " (it has " + otherCase + ": names compare with case)") +
        " and has no software module '" + m_identity.prefix + "': add <SoftwareModule name=\"" +
        m_identity.prefix +
        "\"/> to its SoftwareModules, or open one of its driver sessions or logical names.");
  // The note says the store lacked the name, or had it only in another case, e.g. "MyLoad" asked
  // for while the store has "myload".
  if (IsMeantForTheStore(resourceName))
    m_resourceNameNote =
        NameNote(resourceName,
                 "the IVI Configuration Store '" + location + "' " +
                     (otherCase.empty() ? "names none of that name"
                                        : "has " + otherCase + " (names compare with case): use that name"));
  // A module supplies no flags or virtual names: only its initial settings, then the option
  // string, then its physical names.
  hr = LoadConfigurableInitialSettings(module);
  if (SUCCEEDED(hr)) hr = ProcessOptionString(m_optionString);
  if (SUCCEEDED(hr)) hr = LoadPhysicalNames(*module);
  return hr;
}

HRESULT CDriver::LoadDriverConfiguration(const ivi::DriverSession* session) {
  if (!session) return ReportInvalidLong("LoadDriverConfiguration", "pDriverSession", 0);
  HRESULT hr = LoadVirtualNames(*session);
  if (FAILED(hr)) return hr;
  m_resourceDescriptor.clear();
  if (const ivi::HardwareAsset* asset = session->HardwareAsset())
    m_resourceDescriptor = asset->IoResourceDescriptor();
  m_flags.cache = session->Cache();
  m_flags.interchangeCheck = session->InterchangeCheck();
  m_flags.queryInstrumentStatus = session->QueryInstrStatus();
  m_flags.rangeCheck = session->RangeCheck();
  m_flags.recordCoercions = session->RecordCoercions();
  m_flags.simulate = session->Simulate();
  return ProcessDriverSetup(session->DriverSetup());
}

HRESULT CDriver::AddVirtualName(const std::string& virtualName, const std::string& physicalName) {
  // Both maps are keyed in lower case, so lookups ignore case, while the values keep theirs. A
  // later pair with the same key overwrites the earlier one.
  m_virtualNames[os::LowerAscii(virtualName)] = physicalName;
  m_physicalNames[os::LowerAscii(physicalName)] = virtualName;
  return S_OK;
}

HRESULT CDriver::LoadVirtualNames(const ivi::DriverSession& session) {
  m_virtualNames.clear();
  m_physicalNames.clear();
  int64_t total = 0;
  for (const ivi::VirtualName& name : session.VirtualNames()) {
    // A name without ranges maps one to one and does not count against the limits.
    if (name.VirtualRanges().Empty()) {
      (void)AddVirtualName(name.Name(), name.MapTo());
      continue;
    }
    for (const ivi::VirtualRange& range : name.VirtualRanges()) {
      if (range.Min() > range.Max()) continue;  // an empty range
      // The count is widened to 64 bits before subtracting, so a wide range cannot overflow. Min 1
      // and Max 4 give 4.
      const int64_t count = int64_t{range.Max()} - range.Min() + 1;
      // This is checked before any name of the range is added. A range of 20000 reports the
      // per-range limit of 10000. A range of 8000 after 95000 already counted reports the total
      // limit of 100000.
      if (count > orx::kMaxVirtualRangeNames || total + count > orx::kMaxVirtualNames)
        return Reporter().ReportInvalidFileFormat(
            "Virtual name '" + name.Name() + "': the range " + RangeText(range) + " names more than " +
            std::to_string(count > orx::kMaxVirtualRangeNames ? orx::kMaxVirtualRangeNames
                                                              : orx::kMaxVirtualNames) +
            " instances.");
      // The last physical index must fit in int32_t. Starting at 2147483640 with 10 names gives
      // 2147483649, which fails.
      const int64_t lastPhysical = int64_t{range.StartingPhysicalIndex()} + (count - 1);
      if (lastPhysical > INT32_MAX)
        return Reporter().ReportInvalidFileFormat("Virtual name '" + name.Name() + "': the range " +
                                                  RangeText(range) + " starting at physical index " +
                                                  std::to_string(range.StartingPhysicalIndex()) +
                                                  " goes beyond the largest index.");
      total += count;
      // Virtual name "CH" mapped to "Out" with Min 1, Max 3 and starting index 7 gives CH1 to
      // Out7, CH2 to Out8 and CH3 to Out9.
      for (int64_t offset = 0; offset < count; ++offset) {
        const int64_t k = range.Min() + offset;
        (void)AddVirtualName(name.Name() + std::to_string(k),
                             name.MapTo() + std::to_string(range.StartingPhysicalIndex() + offset));
      }
    }
  }
  return S_OK;
}

HRESULT CDriver::LoadConfigurableInitialSettings(const ivi::DriverSession* session) {
  if (!session) return ReportInvalidLong("LoadDriverConfiguration", "spDriverSession", 0);
  const ivi::DataComponent* settings = nullptr;
  // A session without that structure, or with one of another kind, simply has no initial settings;
  // that is not an error.
  if (FAILED(session->DataComponents().Item(orx::kInitialSettingsName, &settings)) || !settings ||
      settings->Kind() != ivi::DataKind::Structure)
    return S_OK;
  return LoadConfigurableInitialSettings(settings);
}

HRESULT CDriver::LoadConfigurableInitialSettings(const ivi::SoftwareModule* module) {
  if (!module) return ReportInvalidLong("LoadConfigurableInitialSettings", "spSoftwareModule", 0);
  const ivi::DataComponent* settings = nullptr;
  if (FAILED(module->DataComponents().Item(orx::kInitialSettingsName, &settings)) || !settings ||
      settings->Kind() != ivi::DataKind::Structure)
    return S_OK;
  return LoadConfigurableInitialSettings(settings);
}

HRESULT CDriver::LoadConfigurableInitialSettings(const ivi::DataComponent* settings) {
  if (!settings) return ReportInvalidLong("LoadConfigurableInitialSettings", "spConfigSettings", 0);
  // Each string, integer, real or boolean child becomes one VARIANT keyed by its trimmed, lowered
  // name, so " Model " is found as "model". A later duplicate replaces an earlier one.
  for (const ivi::DataComponent& component : settings->DataComponents()) {
    com::Variant value;
    VARIANT& v = *value.Get();
    if (const std::string* text = component.StringValue()) {
      v.vt = VT_BSTR;
      v.bstrVal = com::BstrFromUtf8(*text);
      if (!v.bstrVal) {
        // The type is set back to empty so the variant does not claim a BSTR it does not hold.
        v.vt = VT_EMPTY;
        return E_OUTOFMEMORY;
      }
    } else if (const int32_t* integer = component.IntegerValue()) {
      v.vt = VT_I4;
      v.lVal = *integer;
    } else if (const double* real = component.RealValue()) {
      v.vt = VT_R8;
      v.dblVal = *real;
    } else if (const bool* flag = component.BooleanValue()) {
      // Booleans are kept as VT_I2 holding the VARIANT_BOOL values -1 and 0. GetInitialSettingBool
      // turns them back through VariantChangeType.
      v.vt = VT_I2;
      v.iVal = *flag ? -1 : 0;
    } else {
      continue;  // structures and API references are not settings
    }
    m_initialSettings[os::LowerAscii(os::TrimSpace(component.Name()))] = std::move(value);
  }
  return LoadModelSetting();
}

HRESULT CDriver::LoadModelSetting() {
  // Only a string setting changes the model; any other type leaves it as it was.
  auto it = m_initialSettings.find("model");
  if (it != m_initialSettings.end() && it->second->vt == VT_BSTR)
    m_instrumentModel = com::Utf8FromBstr(it->second->bstrVal);
  return S_OK;
}

HRESULT CDriver::LoadPhysicalNames(const ivi::SoftwareModule& module) {
  // Physical names are keyed with case, not lowered; GetQualifiedName reads this map.
  for (const ivi::PhysicalName& name : module.PhysicalNames())
    m_qualifiedNames[name.Name()] = name.RepCapName();
  return S_OK;
}
