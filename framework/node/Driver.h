// CDriver: the root node of a driver tree, one per driver object.
//
// It holds what the whole driver shares: the six IVI operation flags and
// their saved copies, the identity of the driver and of the connected
// instrument, the option and configuration maps, the coercion records, the
// error reporter, the call-context stack, the driver-wide call lock and the
// I/O session. It answers the driver-wide questions of CNode from these
// members, converts enum values to keywords for the formatted I/O engine
// (IEnumFormatter), and carries the identity, option, interchange and
// coercion members of the IVI inherent interfaces, which the root COM
// object's hooks call.
//
// The I/O session is the VISA-COM session, embedded: it lives and dies with
// the driver object, reports through the driver's reporter from final
// construction on, opens at Initialize and closes at Close.
//
// The root COM class derives from CDriver (through _Driver, NodeObject.h) and
// answers GetClassName, GetRepCapTable, OnInitialize, OnClose,
// OnFinalConstruct and OnFinalRelease.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/member/CallContext.h"
#include "framework/node/Node.h"
#include "io/engine/Callbacks.h"
#include "io/visacom/VisaComSession.h"
#include "platform/com/Variant.h"
#include "platform/os/HotPath.h"

class CTorvaneOrx4nErrorReporter;
class IEnumCommandConverter;

namespace ivi {
class ConfigStore;
class DataComponent;
class DriverSession;
class SoftwareModule;
}  // namespace ivi

// The six IVI operation flags.
struct COperationFlags {
  bool cache = true;
  bool interchangeCheck = false;
  bool queryInstrumentStatus = false;
  bool rangeCheck = true;
  bool recordCoercions = false;
  bool simulate = false;
};

// The six flags by position, in the order of their setters.
enum class COperationOption : int32_t {
  kCache = 0,
  kInterchangeCheck,
  kQueryInstrumentStatus,
  kRangeCheck,
  kRecordCoercions,
  kSimulate,
};

// The identity of the driver, fixed once the root object is constructed.
struct CDriverIdentity {
  std::string prefix;  // the IVI-C prefix, which names the software module
  std::string identifier;
  std::string vendor;
  std::string description;
  std::string revision;
  std::string groupCapabilities;
  std::string supportedModels;
  std::string defaultModel;
  int32_t specificationMinorVersion = 0;
  int32_t specificationMajorVersion = 0;
  bool interchangeCheckSupported = false;
  int32_t selfTestTimeout = 30000;  // ms
  int32_t disableTimeout = 30000;   // ms
  int32_t resetTimeout = 30000;     // ms
};

class CDriver : public CNode, public IEnumFormatter {
 public:
  CDriver();
  ~CDriver() override;

  // The driver-wide call lock: every call on the root and on its inputs
  // holds it for the whole call (CDriverLock, CallScope.h). Recursive, so a
  // call may call into the same driver on the same thread.
  CNodeLock& GetCallLock() noexcept { return m_callLock; }
  CCallContextStack& GetCallContextStack() noexcept { return m_callContexts; }
  const CDriverIdentity& GetIdentity() const noexcept { return m_identity; }
  const COperationFlags& GetOperationFlags() const noexcept { return m_flags; }
  const COperationFlags& GetSavedOperationFlags() const noexcept { return m_savedFlags; }

  // --- Final construction and release (run by COM creation and the last Release) ---

  // Writes the identity, creates the error reporter and gives it to the
  // session, makes the VISA-COM classes that the session opens with
  // creatable, then OnFinalConstruct and the coercion-record store.
  // E_OUTOFMEMORY when the reporter or the store cannot be made, the
  // registration's failure when the classes cannot be registered (the object
  // is then not handed out).
  [[nodiscard]] HRESULT FinalConstruct() override { return InitializeIdentity(); }
  // OnFinalRelease, the release of the links, then the session lets go of
  // the reporter and the reporter goes.
  void FinalRelease() override { TerminateIdentity(); }
  [[nodiscard]] HRESULT InitializeIdentity();
  void TerminateIdentity();

  // --- Overrides of CNode ---

  ORX_HOT_PATH CDriver* GetRoot() override { return this; }
  CDriver* GetDriver() override { return this; }
  ORX_HOT_PATH CDriver* AsDriver() noexcept final { return this; }
  CNode* GetParent() override { return this; }
  CTraceLog* GetTraceLog() final { return m_traceLog.get(); }
  // The embedded VISA-COM session, closed until OpenIoSession opens it.
  IIoSession* GetIoSession() override { return &m_visaCom; }
  IErrorReporter* GetErrorReporter() override;
  std::string GetInstrumentModel() override;
  std::string GetResourceDescriptor() override { return m_resourceDescriptor; }
  std::string GetInitOption(const std::string& name) override;
  std::string GetDriverSetupOption(const std::string& name) override;
  bool GetInitialSettingBool(const std::string& name, bool* out) override;
  bool GetInitialSettingDouble(const std::string& name, double* out) override;
  bool GetInitialSettingLong(const std::string& name, int32_t* out) override;
  bool GetInitialSettingString(const std::string& name, std::string* out) override;
  // A failed copy throws CHResultException with its HRESULT.
  bool GetInitialSetting(const std::string& name, VARIANT* out) override;
  std::string GetPhysicalName(const std::string& name) override;
  std::string GetVirtualName(const std::string& name) override;
  std::string GetQualifiedName(const std::string& repCapName, const std::string& instanceName) override;
  bool IsInitialized() override { return m_initialized; }
  bool GetCache() override { return m_flags.cache; }
  bool GetInterchangeCheck() override { return m_flags.interchangeCheck; }
  bool GetQueryInstrumentStatus() override { return m_flags.queryInstrumentStatus; }
  bool GetRangeCheck() final { return m_flags.rangeCheck; }
  bool GetRecordCoercions() override { return m_flags.recordCoercions; }
  bool GetSimulate() final { return m_flags.simulate; }
  CCoercionRecords* GetStateRecord() override { return m_coercionRecords.get(); }

  // The context at the head of the call-context stack; throws
  // CHResultException(E_FAIL) when no call is in progress.
  const CCallContext* GetCallContext() override { return m_callContexts.Head(); }

  // --- IEnumFormatter ---
  //
  // The table is chosen by the type name and the key of the call now
  // executing, the rows by the instrument model. An unknown type name, or a
  // type whose registry lacks the key, is CannotRecover (2) with the line
  // "Unrecognized enum name '<name>'."; a value without a keyword is InvalidValue (8)
  // for parameter "nVal" of the current method; a reply that is no keyword is
  // UnexpectedResponse (23) with the line "Unexpected value '<reply>' for enum '<name>'.".
  // With no call in progress they fail with E_FAIL (GetMaxKeywordLength: 0).

  [[nodiscard]] HRESULT FormatEnumValue(const std::string& enumName, int32_t value,
                                        std::string& keyword) override;
  [[nodiscard]] HRESULT ParseEnumValue(const std::string& enumName, const std::string& response,
                                       int32_t* value) override;
  int32_t GetMaxKeywordLength(const std::string& enumName) override;

  // --- Hooks of the root class ---

  [[nodiscard]] virtual HRESULT OnFinalConstruct() = 0;
  virtual void OnFinalRelease() = 0;

  // --- Identity members (null pointer: NullPointer (22) naming the member and "val") ---

  // The description followed by " [Compiled for 64-bit.]".
  [[nodiscard]] virtual HRESULT get_Description(BSTR* val);
  [[nodiscard]] virtual HRESULT get_Revision(BSTR* val);
  [[nodiscard]] virtual HRESULT get_Vendor(BSTR* val);
  [[nodiscard]] virtual HRESULT get_GroupCapabilities(BSTR* val);
  [[nodiscard]] virtual HRESULT get_Identifier(BSTR* val);
  // Simulating: "Sim" and the driver revision; else the instrument's firmware revision.
  [[nodiscard]] virtual HRESULT get_InstrumentFirmwareRevision(BSTR* val);
  // Simulating: the vendor; else the instrument's manufacturer.
  [[nodiscard]] virtual HRESULT get_InstrumentManufacturer(BSTR* val);
  [[nodiscard]] virtual HRESULT get_InstrumentModel(BSTR* val);
  [[nodiscard]] virtual HRESULT get_SpecificationMajorVersion(int32_t* val);
  [[nodiscard]] virtual HRESULT get_SpecificationMinorVersion(int32_t* val);
  [[nodiscard]] virtual HRESULT get_SupportedInstrumentModels(BSTR* val);
  [[nodiscard]] virtual HRESULT get_LogicalName(BSTR* val);
  [[nodiscard]] virtual HRESULT get_IoResourceDescriptor(BSTR* val);

  // --- Option members (a put takes any non-zero value as true) ---

  [[nodiscard]] virtual HRESULT get_Cache(VARIANT_BOOL* val);
  // False invalidates every simulation-cache entry of the tree.
  [[nodiscard]] virtual HRESULT put_Cache(VARIANT_BOOL val);
  [[nodiscard]] virtual HRESULT get_InterchangeCheck(VARIANT_BOOL* val);
  // Interchange checking is not supported: true is EnumValueNotSupported (11).
  [[nodiscard]] virtual HRESULT put_InterchangeCheck(VARIANT_BOOL val);
  [[nodiscard]] virtual HRESULT get_QueryInstrumentStatus(VARIANT_BOOL* val);
  // True while not simulating also clears the instrument status ("*CLS").
  [[nodiscard]] virtual HRESULT put_QueryInstrumentStatus(VARIANT_BOOL val);
  [[nodiscard]] virtual HRESULT get_RangeCheck(VARIANT_BOOL* val);
  [[nodiscard]] virtual HRESULT put_RangeCheck(VARIANT_BOOL val);
  [[nodiscard]] virtual HRESULT get_RecordCoercions(VARIANT_BOOL* val);
  [[nodiscard]] virtual HRESULT put_RecordCoercions(VARIANT_BOOL val);
  [[nodiscard]] virtual HRESULT get_Simulate(VARIANT_BOOL* val);
  // False after an initialisation that ended simulating is CannotChangeSimulation (31).
  [[nodiscard]] virtual HRESULT put_Simulate(VARIANT_BOOL val);
  [[nodiscard]] virtual HRESULT get_DriverSetup(BSTR* val);
  // Invalidates every simulation-cache entry of the tree while it is built.
  [[nodiscard]] virtual HRESULT InvalidateAllAttributes();

  // --- Interchange and coercion members ---

  [[nodiscard]] virtual HRESULT ClearInterchangeWarnings();
  [[nodiscard]] virtual HRESULT GetNextInterchangeWarning(BSTR* pbstrWarning);
  [[nodiscard]] virtual HRESULT ResetInterchangeCheck();
  // With RecordCoercions on, the oldest record (removed), "" when none; off: "".
  [[nodiscard]] virtual HRESULT GetNextCoercionRecord(BSTR* val);
  [[nodiscard]] virtual HRESULT AttachToExistingCSession();
  [[nodiscard]] virtual HRESULT get_NativeCHandle(int32_t* val);

  // --- Initialisation and close (Initialize.cpp) ---
  //
  // Initialize: configuration (store, option string), trace start, session
  // open, "*CLS" with QueryInstrumentStatus on, "*IDN?", the model check of
  // IdQuery, the node tree and, when asked, a reset. A failure after the
  // trace started undoes everything the call opened (session, node tree,
  // trace file, listeners); the configuration and identity stay.

  [[nodiscard]] virtual HRESULT Initialize(BSTR resourceName, VARIANT_BOOL idQuery, VARIANT_BOOL reset,
                                           BSTR optionString);
  // Closes the session, empties the root's cache, closes and releases the tree.
  [[nodiscard]] virtual HRESULT Close();
  [[nodiscard]] virtual HRESULT get_Initialized(VARIANT_BOOL* val);
  // Keeps the identifier in the trace log, loads the listeners, opens the
  // trace file when Trace is on.
  [[nodiscard]] HRESULT StartTrace();
  // The extra text of an ID query that found a model outside the model table.
  std::string UnrecognizedModelText() const;
  bool IsIoSessionOpen() const noexcept { return m_ioSessionOpen; }
  // The embedded VISA-COM session (direct I/O and the inputs' own exchanges use it).
  CVisaComSession& GetVisaComSession() noexcept { return m_visaCom; }

  // --- Inherent instrument operations (InherentOps.cpp) ---
  //
  // Each talks to the instrument unless simulating, then gives its simulated
  // answer without touching the session.

  // "*RST;*OPC?" with the disable timeout; the reply is discarded.
  [[nodiscard]] virtual HRESULT Disable();
  // "*RST;*OPC?" with the reset timeout, then, whatever it returned, the reset
  // walk of the tree and the invalidation of every cache entry.
  [[nodiscard]] virtual HRESULT Reset();
  // Reset, then the operation flags back to their values after initialisation.
  [[nodiscard]] virtual HRESULT ResetWithDefaults();
  // "*TST?": 0 is "Selftest passed", anything else "Selftest failed".
  [[nodiscard]] virtual HRESULT SelfTest(int32_t* testResult, BSTR* testMessage);
  // ":SYST:ERR?" read as code and text, without a status poll; the text
  // loses blanks and enclosing double quotes.
  [[nodiscard]] virtual HRESULT ErrorQuery(int32_t* errorCode, BSTR* errorMessage);
  // Not supported: MethodNotSupported (9).
  [[nodiscard]] virtual HRESULT LockObject();
  [[nodiscard]] virtual HRESULT UnlockObject();
  // "*IDN?": manufacturer, model, serial number and firmware revision are
  // the first four comma-separated fields, each in its place.
  [[nodiscard]] HRESULT QueryInstrumentIdentity();
  // Opens the session that GetIoSession answers on the resource descriptor
  // (ResourceUnknown (29) gains the line "Resource descriptor = <descriptor>.").
  [[nodiscard]] HRESULT OpenIoSession();
  // Closes the session that OpenIoSession opened, whatever Simulate now says.
  [[nodiscard]] HRESULT CloseIoSession();
  // Puts the six saved flags back through the option setters, in order; the
  // first failure stops.
  [[nodiscard]] HRESULT RestoreInitialOptions();
  // With QueryInstrumentStatus on: "*ESR?" without a poll of its own;
  // event-status bits 2 to 5 set, a failed exchange or a reply that is not a
  // number give InstrumentError (3); a failed exchange clears the session first.
  // The flag is looked at inline: every operation that completes a message
  // asks, and with the flag off (the usual case) nothing else happens.
  [[nodiscard]] HRESULT PollInstrumentStatus() override {
    return m_flags.queryInstrumentStatus ? PollEventStatus() : S_OK;
  }

  // Unless simulating, sends "*CLS" as a complete message (which polls).
  [[nodiscard]] virtual HRESULT ClearStatus();
  // Sets the QueryInstrumentStatus flag and does nothing else.
  void SetQueryInstrumentStatus(bool on) noexcept { m_flags.queryInstrumentStatus = on; }
  bool GetResetOnInit() const noexcept { return m_resetOnInit; }
  bool GetIdQueryOnInit() const noexcept { return m_idQueryOnInit; }
  std::string GetInstrumentSerialNumber() const { return m_serialNumber; }
  // Invalidates every simulation-cache entry of node and of every node below it.
  static void InvalidateCacheTree(CNode& node) noexcept;

  // --- Lifetime (Lifetime.cpp) ---
  //
  // No driver outlives its clients: once nothing but its own tree holds the
  // driver and no client holds any of its inputs, an initialised driver
  // closes itself, which releases the tree and with it the last references.
  // Every release of the driver and of a linked input decides under the
  // driver's lifetime lock, so two clients dropping their last references at
  // once cannot both leave the decision to the other.

  CNodeLock& GetLifetimeLock() noexcept { return m_lifetimeLock; }
  // Whether the driver, holding `references` references besides the one
  // being dropped, would be held by its tree alone, and is initialised.
  bool IsHeldOnlyByTree(ULONG references) noexcept;
  // Closes an initialised driver as IIviDriver::Close does, ignoring errors.
  void CloseUnheld() noexcept;

  // --- Option string and DriverSetup (OptionString.cpp) ---
  //
  // Pairs apply left to right, the first failure stops; names and keys
  // compare without regard to case and are stored lower-cased.

  // Empties the option map; processes the DriverSetup part, then the pairs.
  [[nodiscard]] HRESULT ProcessOptionString(const std::string& optionString);
  // Keeps the text as the DriverSetup string, then applies its pairs.
  [[nodiscard]] HRESULT ProcessDriverSetup(const std::string& driverSetup);
  // One of the six flags ("cache", "simulate", ...) or any other name.
  [[nodiscard]] HRESULT ProcessInitOption(const std::string& name, const std::string& value);
  // "Model" and the trace keys; other keys are only kept.
  [[nodiscard]] HRESULT ProcessDriverSetupOption(const std::string& name, const std::string& value);

  // --- IVI Configuration Store (ConfigLoader.cpp) ---

  // Resets the configuration, reads the store for the resource name (a
  // logical name or driver session, else the driver's software module),
  // applies the option string on top and saves the six flags.
  [[nodiscard]] HRESULT LoadConfiguration(BSTR resourceName, BSTR optionString);
  [[nodiscard]] HRESULT LoadDriverConfiguration(const ivi::DriverSession* session);
  [[nodiscard]] HRESULT LoadVirtualNames(const ivi::DriverSession& session);
  [[nodiscard]] HRESULT LoadConfigurableInitialSettings(const ivi::DriverSession* session);
  [[nodiscard]] HRESULT LoadConfigurableInitialSettings(const ivi::SoftwareModule* module);
  [[nodiscard]] HRESULT LoadConfigurableInitialSettings(const ivi::DataComponent* settings);
  // The initial setting "model", when it is a string, becomes the model.
  HRESULT LoadModelSetting();
  [[nodiscard]] HRESULT LoadPhysicalNames(const ivi::SoftwareModule& module);

  // --- Node tree (NodeTree.cpp) ---

  // Links the driver as root, creates its repeated-capability instances and
  // runs OnInitialize on every node, the driver first.
  [[nodiscard]] HRESULT BuildNodeTree();
  [[nodiscard]] static HRESULT BuildSubtree(CNode& node, CNode* root, CNode* parent);
  // Creates, names and links the instances of one descriptor; they are
  // stored only when every one was made and linked, else released.
  [[nodiscard]] static HRESULT CreateRepCapInstances(CNode& node, const CRepCapInfo& descriptor);
  // OnInitialize on every node below node, a parent before its children.
  [[nodiscard]] static HRESULT InitializeNodeTree(CNode& node);
  // OnClose on every node below node, children before their parent.
  [[nodiscard]] static HRESULT CloseNodeTree(CNode& node);
  // OnReset on node and every node below it.
  static void ResetNodeTree(CNode& node) noexcept;
  // Releases every node below node and clears node's links.
  static HRESULT ReleaseNodeTree(CNode& node) noexcept;

 protected:
  // The root object's own IIviDriverUtility::Reset, through its method body;
  // here Reset itself.
  [[nodiscard]] virtual HRESULT CallUtilityReset() { return Reset(); }
  // The root object's own IIviDriverOperation setter of the option, through
  // its method body; here the put_ member itself.
  [[nodiscard]] virtual HRESULT CallOptionSetter(COperationOption option, VARIANT_BOOL value);
  // The close that CloseUnheld runs: the root object's own IIviDriver::Close,
  // through its method body; here Close itself.
  [[nodiscard]] virtual HRESULT CallClose() { return Close(); }

  // The flags that initialisation starts from, and the copy it saves at its end.
  void SetDefaultOperationFlags() noexcept { m_flags = COperationFlags{}; }
  void SaveOperationFlags() noexcept { m_savedFlags = m_flags; }

  COperationFlags m_flags;
  COperationFlags m_savedFlags;
  bool m_resetOnInit = false;
  bool m_idQueryOnInit = false;
  bool m_initialized = false;
  bool m_ioSessionOpen = false;  // OpenIoSession opened the session, Close has not closed it

  std::string m_optionString;
  std::string m_logicalName;
  std::string m_resourceDescriptor;
  // For a resource name that is no resource string: why the configuration
  // did not resolve it either, the line a failed open adds; else empty.
  std::string m_resourceNameNote;
  std::string m_driverSetup;
  std::string m_instrumentManufacturer;
  std::string m_instrumentModel;
  std::string m_serialNumber;
  std::string m_firmwareRevision;
  std::string m_idnReply;

  // Keys lower-cased except in the qualified-names map, which is keyed by the
  // physical name as the configuration store writes it.
  std::unordered_map<std::string, std::string> m_initOptions;
  std::unordered_map<std::string, std::string> m_driverSetupOptions;
  std::unordered_map<std::string, com::Variant> m_initialSettings;
  std::unordered_map<std::string, std::string> m_virtualNames;   // virtual to physical
  std::unordered_map<std::string, std::string> m_physicalNames;  // physical to virtual
  std::unordered_map<std::string, std::string> m_qualifiedNames;

  CDriverIdentity m_identity;
  std::unique_ptr<CCoercionRecords> m_coercionRecords;
  std::unique_ptr<CTraceLog> m_traceLog;

 private:
  // The store part of LoadConfiguration: a driver session, else the module.
  HRESULT LoadFromStore(const ivi::ConfigStore& store, const std::string& resourceName);
  HRESULT AddVirtualName(const std::string& virtualName, const std::string& physicalName);

  // PollInstrumentStatus with the flag on: "*ESR?" and its reply.
  [[nodiscard]] HRESULT PollEventStatus();
  // The reporter, or one without a call context when none could be made.
  IErrorReporter& Reporter();
  HRESULT PutString(const char* method, const std::string& text, BSTR* val);
  HRESULT PutFlag(const char* method, bool flag, VARIANT_BOOL* val);
  // The converter of a type for the call now executing; null after reporting
  // CannotRecover (2). Throws as GetCallContext does.
  IEnumCommandConverter* FindConverter(const std::string& enumName, HRESULT* hr);

  std::unique_ptr<CTorvaneOrx4nErrorReporter> m_reporter;
  // Declared after the reporter, so it goes first.
  CVisaComSession m_visaCom;
  CCallContextStack m_callContexts;
  CNodeLock m_callLock;
  CNodeLock m_lifetimeLock;
};
