// The driver class TorvaneOrx4n as a client sees it: its faces and COM
// identity, aggregation, error-information support, and the members of the
// IVI inherent interfaces, in simulation and against the instrument
// simulator over TCP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RootFixture.h"
#include "include/TorvaneOrx4n.h"
#include "platform/com/ClassInfo.h"
#include "support/HResults.h"

namespace {

using orxtest::FailsWith;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using orxtest::kAlreadyInitialized;
using orxtest::kMethodNotSupported;
using orxtest::kNotInitialized;
using orxtest::kNotSupportedValue;
using orxtest::kNullPointer;
using orxtest::kSimulationFixed;
// The whole message that goes with kNotInitialized; the tests compare the driver's text against it
// exactly, not as a substring.
constexpr const char* kNotInitializedText =
    "TorvaneOrx4n: A connection to the instrument has not been established.";

// Helpers for asking the driver for its faces and reading its identity strings and flags through
// member pointers, so each test stays one line per member.
class RootClassTest : public orxtest::RootFixture {
 protected:
  // Gives the face for iid, or nullptr when QueryInterface does not answer S_OK. The pointer stays
  // usable only while the fixture's driver holds the object.
  void* Query(REFIID iid) {
    void* face = nullptr;
    if (driver->QueryInterface(iid, &face) != S_OK) return nullptr;
    // The reference QueryInterface added is dropped at once, so repeated Query calls leave the
    // reference count as they found it.
    static_cast<IUnknown*>(face)->Release();
    return face;
  }
  // Calls one BSTR getter of IIviComponentIdentity, expects S_OK and returns the text as UTF-8.
  // Identity below does the same for IIviDriverIdentity.
  std::string Text(HRESULT (IIviComponentIdentity::*get)(BSTR*)) {
    com::Bstr text;
    EXPECT_EQ((Face<IIviComponentIdentity>().Get()->*get)(text.ReleaseAndGetAddressOf()), S_OK);
    return text.ToUtf8();
  }
  std::string Identity(HRESULT (IIviDriverIdentity::*get)(BSTR*)) {
    com::Bstr text;
    EXPECT_EQ((Face<IIviDriverIdentity>().Get()->*get)(text.ReleaseAndGetAddressOf()), S_OK);
    return text.ToUtf8();
  }
  // The value starts at 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0). The check
  // below therefore fails if the getter leaves it untouched or writes any other non-zero value.
  bool Flag(HRESULT (IIviDriverOperation::*get)(VARIANT_BOOL*)) {
    VARIANT_BOOL value = 1;
    EXPECT_EQ((Face<IIviDriverOperation>().Get()->*get)(&value), S_OK);
    EXPECT_TRUE(value == VARIANT_TRUE || value == VARIANT_FALSE);
    return value == VARIANT_TRUE;
  }
};

// --- COM identity ---

// The root's COM map, in order: the identity first, a base interface right
// after the face that serves it.
const IID kRootMap[] = {IID_ISupportErrorInfo,
                        IID_IProvideClassInfo,
                        IID_IProvideClassInfo2,
                        ITorvaneOrx4n::kIid,
                        IIviDriver::kIid,
                        IIviDriverOperation::kIid,
                        IIviDriverIdentity::kIid,
                        IIviComponentIdentity::kIid,
                        IIviDriverUtility::kIid,
                        ITorvaneOrx4nSystem::kIid,
                        ITorvaneOrx4nInputs::kIid,
                        ITorvaneOrx4nData::kIid,
                        ITorvaneOrx4nDataIntegral::kIid,
                        ITorvaneOrx4nProtection::kIid,
                        ITorvaneOrx4nSense::kIid,
                        ITorvaneOrx4nTrigger::kIid};

// IUnknown fixes the identity pointer. Every face of kRootMap must answer
// QueryInterface(IID_IUnknown) with that same pointer.
TEST_F(RootClassTest, EveryFaceOfTheMapAnswersAndLeadsBackToOneIdentity) {
  void* identity = Query(IID_IUnknown);
  ASSERT_NE(identity, nullptr);
  // ISupportErrorInfo is the first row of the map, so its face is the identity pointer itself.
  EXPECT_EQ(identity, Query(IID_ISupportErrorInfo));
  for (const IID& iid : kRootMap) {
    SCOPED_TRACE(com::FormatGuid(iid));
    IUnknown* face = static_cast<IUnknown*>(Query(iid));
    ASSERT_NE(face, nullptr);
    void* back = nullptr;
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, &back), S_OK);
    // Only the pointer value is compared, so the reference is released before the check.
    static_cast<IUnknown*>(back)->Release();
    EXPECT_EQ(back, identity);
  }
  // The base interfaces are the faces of their derived interfaces.
  EXPECT_EQ(Query(IIviDriver::kIid), Query(ITorvaneOrx4n::kIid));
  // A base interface has no face of its own: it is served by the face of its derived interface,
  // which comes just before it in the map.
  EXPECT_EQ(Query(IIviComponentIdentity::kIid), Query(IIviDriverIdentity::kIid));
  EXPECT_EQ(Query(IID_IProvideClassInfo), Query(IID_IProvideClassInfo2));
}

// Starting the out value at 1 shows that a refusal writes nullptr. ITorvaneOrx4nInput is not in
// kRootMap, so it is refused.
TEST_F(RootClassTest, AnInterfaceOutsideTheMapIsRefusedWithANullPointer) {
  void* face = reinterpret_cast<void*>(1);
  EXPECT_EQ(driver->QueryInterface(ITorvaneOrx4nInput::kIid, &face), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
  // With a null out pointer the driver answers E_POINTER, even for IUnknown.
  EXPECT_EQ(driver->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// Fifteen are the sixteen rows of kRootMap without ISupportErrorInfo itself.
TEST_F(RootClassTest, ErrorInformationIsSupportedOnTheFifteenInterfacesOnly) {
  const auto support = Face<ISupportErrorInfo>();
  const IID supported[] = {
      IID_IProvideClassInfo,         IID_IProvideClassInfo2,
      ITorvaneOrx4n::kIid,           IIviDriver::kIid,
      IIviDriverOperation::kIid,     IIviDriverIdentity::kIid,
      IIviComponentIdentity::kIid,   IIviDriverUtility::kIid,
      ITorvaneOrx4nSystem::kIid,     ITorvaneOrx4nInputs::kIid,
      ITorvaneOrx4nData::kIid,       ITorvaneOrx4nDataIntegral::kIid,
      ITorvaneOrx4nProtection::kIid, ITorvaneOrx4nSense::kIid,
      ITorvaneOrx4nTrigger::kIid,
  };
  for (const IID& iid : supported) {
    SCOPED_TRACE(com::FormatGuid(iid));
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid), S_OK);
  }
  // Unsupported interfaces get S_FALSE, not an error. This holds for IUnknown, IDispatch,
  // GUID_NULL and interfaces outside the root's map.
  const IID unsupported[] = {
      IID_ISupportErrorInfo,       IID_IUnknown, IID_IDispatch, ITorvaneOrx4nInput::kIid,
      ITorvaneOrx4nPrograms::kIid, GUID_NULL};
  for (const IID& iid : unsupported) {
    SCOPED_TRACE(com::FormatGuid(iid));
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid), S_FALSE);
  }
}

// The COM map the faces make, row by row: the identity first, a base
// interface right after the face that serves it; error information is
// announced on every row but the first.
TEST_F(RootClassTest, TheFacesMakeTheComMapInOrder) {
  // Map() is read row by row and formatted as GUID strings, so a mismatch in order prints readable
  // GUIDs.
  std::vector<std::string> map;
  for (const com::InterfaceEntry& row : TorvaneOrx4n::Map()) map.push_back(com::FormatGuid(*row.iid));
  std::vector<std::string> want;
  for (const IID& iid : kRootMap) want.push_back(com::FormatGuid(iid));
  EXPECT_THAT(map, ::testing::ElementsAreArray(want));

  const auto support = Face<ISupportErrorInfo>();
  for (const IID& iid : kRootMap) {
    SCOPED_TRACE(com::FormatGuid(iid));
    EXPECT_NE(Query(iid), nullptr);
    // Each row must answer QueryInterface. Only the ISupportErrorInfo row reports S_FALSE.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid), iid == IID_ISupportErrorInfo ? S_FALSE : S_OK);
  }
  // ITorvaneOrx4nStep is not a row of the map, so it gets S_FALSE like any foreign interface.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(ITorvaneOrx4nStep::kIid), S_FALSE);
}

// The out GUID starts as ITorvaneOrx4n::kIid so each failure can be seen to clear it to GUID_NULL.
// The class has no default source, so kind 1 gives E_FAIL.
TEST_F(RootClassTest, TheClassHasNoEventSource) {
  const auto info = Face<IProvideClassInfo2>();
  GUID guid = ITorvaneOrx4n::kIid;
  EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), E_FAIL);
  EXPECT_EQ(guid, GUID_NULL);
  guid = ITorvaneOrx4n::kIid;
  // Kind 2 is not a kind the driver knows, so the call answers E_INVALIDARG, still clearing the
  // GUID.
  EXPECT_EQ(info->GetGUID(2, &guid), E_INVALIDARG);
  EXPECT_EQ(guid, GUID_NULL);
  EXPECT_EQ(info->GetGUID(1, nullptr), E_POINTER);
}

// An outer object that aggregates the driver: the driver's faces answer for
// the outer object, and the outer object hands them out.
class Outer final : public IUnknown {
 public:
  // Follows the aggregation rule: the outer object answers IUnknown itself and passes every other
  // request to the driver's inner unknown.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  // The counts never delete anything, because the object lives on the stack. The count starts at 1
  // for that stack ownership, so the tests can read exact numbers.
  ULONG AddRef() override { return ++count; }
  ULONG Release() override { return --count; }

  // The driver's non-delegating unknown, filled in by CreateTorvaneOrx4n; the test releases it
  // itself.
  IUnknown* inner = nullptr;
  ULONG count = 1;
};

TEST_F(RootClassTest, AnAggregatedDriverAnswersForItsOuterObject) {
  Outer outer;
  // Aggregated creation must ask for IID_IUnknown, and it writes the inner unknown straight into
  // outer.inner.
  ASSERT_EQ(orx::CreateTorvaneOrx4n(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  IIviDriverIdentity* identity = nullptr;
  ASSERT_EQ(outer.QueryInterface(IIviDriverIdentity::kIid, reinterpret_cast<void**>(&identity)), S_OK);
  // The count goes from 1 to 2: the AddRef of the face's QueryInterface was delegated to the outer
  // object, not kept by the driver.
  EXPECT_EQ(outer.count, 2u);  // the face's AddRef went to the outer object
  IUnknown* viaFace = nullptr;
  ASSERT_EQ(identity->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaFace)), S_OK);
  // An aggregated face leads back to the outer object's identity, not to the driver's inner
  // unknown.
  EXPECT_EQ(viaFace, static_cast<IUnknown*>(&outer));
  viaFace->Release();
  com::Bstr vendor;
  EXPECT_EQ(identity->get_Vendor(vendor.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(vendor.ToUtf8(), "Torvane");
  identity->Release();
  // Releasing the face is also delegated, so the outer count returns to 1.
  EXPECT_EQ(outer.count, 1u);
  // Drops the reference the creation gave. The second half of the test reuses the outer object
  // with no inner.
  outer.inner->Release();
  // Aggregation asks for IUnknown only.
  void* refused = nullptr;
  // Aggregating with any interface other than IUnknown is refused with CLASS_E_NOAGGREGATION. A
  // null out pointer gives E_POINTER.
  EXPECT_EQ(orx::CreateTorvaneOrx4n(&outer, ITorvaneOrx4n::kIid, &refused), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(orx::CreateTorvaneOrx4n(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

// --- Before Initialize ---

TEST_F(RootClassTest, AnUninitialisedDriverAnswersOnlyTheMembersWithoutTheCheck) {
  // Starts at VARIANT_TRUE so the getter is seen to write VARIANT_FALSE.
  VARIANT_BOOL initialized = VARIANT_TRUE;
  EXPECT_EQ(driver->get_Initialized(&initialized), S_OK);
  EXPECT_EQ(initialized, VARIANT_FALSE);
  // Description, revision, vendor, identifier and model list are fixed texts, answered without a
  // session.
  EXPECT_EQ(Text(&IIviComponentIdentity::get_Description),
            "IVI Driver for TorvaneOrx4n [Compiled for 64-bit.]");
  EXPECT_EQ(Text(&IIviComponentIdentity::get_Revision), "1.3.4.0");
  EXPECT_EQ(Text(&IIviComponentIdentity::get_Vendor), "Torvane");
  EXPECT_EQ(Identity(&IIviDriverIdentity::get_Identifier), "TorvaneOrx4n");
  EXPECT_EQ(Identity(&IIviDriverIdentity::get_SupportedInstrumentModels),
            "ORX130N,ORX270N,ORX880N,ORX9100NR,ORX14000NR,ORX650NT,ORX1300NT,ORX2600NT,ORX9100NT,ORX14000NT");
  // Starts at -1 so the getter is seen to write 0.
  int32_t version = -1;
  EXPECT_EQ(Face<IIviDriverIdentity>()->get_SpecificationMajorVersion(&version), S_OK);
  EXPECT_EQ(version, 0);

  // Members that need a session, Close and Reset among them, are refused with kNotInitialized and
  // its full text.
  com::Bstr model;
  EXPECT_THAT(Face<IIviDriverIdentity>()->get_InstrumentModel(model.ReleaseAndGetAddressOf()),
              FailsWith(kNotInitialized, std::string(kNotInitializedText)));
  VARIANT_BOOL cache = VARIANT_TRUE;
  EXPECT_THAT(Face<IIviDriverOperation>()->get_Cache(&cache),
              FailsWith(kNotInitialized, std::string(kNotInitializedText)));
  EXPECT_THAT(driver->Close(), FailsWith(kNotInitialized, std::string(kNotInitializedText)));
  EXPECT_THAT(Face<IIviDriverUtility>()->Reset(),
              FailsWith(kNotInitialized, std::string(kNotInitializedText)));
}

// Each call adds a reference, and both calls hand out the same pointer that QueryInterface gives.
// That is why both are released separately.
TEST_F(RootClassTest, TheChildGettersOfIIviDriverHandOutFacesOfThisObjectBeforeInitialize) {
  IIviDriverOperation* first = nullptr;
  IIviDriverOperation* second = nullptr;
  ASSERT_EQ(driver->get_DriverOperation(&first), S_OK);
  ASSERT_EQ(driver->get_DriverOperation(&second), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(static_cast<void*>(first), Query(IIviDriverOperation::kIid));
  second->Release();
  first->Release();
  IIviDriverIdentity* identity = nullptr;
  ASSERT_EQ(driver->get_Identity(&identity), S_OK);
  EXPECT_EQ(static_cast<void*>(identity), Query(IIviDriverIdentity::kIid));
  identity->Release();
  IIviDriverUtility* utility = nullptr;
  ASSERT_EQ(driver->get_Utility(&utility), S_OK);
  EXPECT_EQ(static_cast<void*>(utility), Query(IIviDriverUtility::kIid));
  utility->Release();
  // The null-pointer text names the member and its parameter 'val'.
  EXPECT_THAT(
      driver->get_Utility(nullptr),
      FailsWith(kNullPointer, std::string("TorvaneOrx4n: Null pointer passed for method 'get_Utility', "
                                          "parameter 'val'.")));
}

// --- In simulation ---

TEST_F(RootClassTest, InSimulationTheInherentMembersAnswerWithoutAnInstrument) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  EXPECT_EQ(Identity(&IIviDriverIdentity::get_InstrumentFirmwareRevision), "Sim1.3.4.0");
  EXPECT_EQ(Identity(&IIviDriverIdentity::get_InstrumentManufacturer), "Torvane");
  EXPECT_EQ(Identity(&IIviDriverIdentity::get_InstrumentModel), "ORX130N");
  EXPECT_EQ(Identity(&IIviDriverIdentity::get_GroupCapabilities), "");
  const auto utility = Face<IIviDriverUtility>();
  int32_t code = -1;
  // The message starts as "left over" so the test can see that SelfTest and ErrorQuery replace it.
  com::Bstr message = com::Bstr::FromUtf8("left over");
  EXPECT_EQ(utility->SelfTest(&code, message.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(message.ToUtf8(), "Selftest passed");
  EXPECT_EQ(utility->ErrorQuery(&code, message.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(message.ToUtf8(), "No error.");
  EXPECT_EQ(utility->Reset(), S_OK);
  EXPECT_EQ(utility->Disable(), S_OK);
  EXPECT_THAT(utility->LockObject(),
              FailsWith(kMethodNotSupported,
                        std::string("TorvaneOrx4n: Does not support this class-compliant feature: "
                                    "method 'LockObject'.")));
  // A null message pointer is refused, and the text names 'TestMessage' even though the code
  // pointer is valid.
  EXPECT_THAT(utility->SelfTest(&code, nullptr),
              FailsWith(kNullPointer, HasSubstr("method 'SelfTest', parameter 'TestMessage'")));
  com::Bstr record;
  // Without recorded coercions the next record is an empty string, answered with S_OK.
  EXPECT_EQ(Face<IIviDriverOperation>()->GetNextCoercionRecord(record.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(record.ToUtf8(), "");
  // A second Initialize on an open session is refused. The session stays open, as the successful
  // Close shows.
  EXPECT_THAT(
      InitializeSimulated(),
      FailsWith(kAlreadyInitialized, std::string("TorvaneOrx4n: The driver is already initialized.")));
  EXPECT_EQ(driver->Close(), S_OK);
}

// Each option setter's refusal, with its message and the option unchanged.
TEST_F(RootClassTest, OptionSettersRefuseWhatTheDriverCannotDo) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  const auto operation = Face<IIviDriverOperation>();
  // VARIANT_FALSE is accepted; VARIANT_TRUE is refused as an unsupported enumeration value and the
  // getter still answers false.
  EXPECT_EQ(operation->put_InterchangeCheck(VARIANT_FALSE), S_OK);
  EXPECT_THAT(
      operation->put_InterchangeCheck(VARIANT_TRUE),
      FailsWith(kNotSupportedValue,
                std::string("TorvaneOrx4n: Does not support this class-compliant feature: Enumeration value "
                            "'VARIANT_TRUE' passed as the value for parameter 'val' in method "
                            "'put_InterchangeCheck'.")));
  EXPECT_FALSE(Flag(&IIviDriverOperation::get_InterchangeCheck));
  // The simulation state is fixed for the session: switching it off fails and Simulate stays true.
  EXPECT_THAT(
      operation->put_Simulate(VARIANT_FALSE),
      FailsWith(kSimulationFixed, std::string("TorvaneOrx4n: The simulation state cannot be changed.")));
  EXPECT_TRUE(Flag(&IIviDriverOperation::get_Simulate));
  EXPECT_THAT(operation->ClearInterchangeWarnings(),
              FailsWith(kMethodNotSupported, HasSubstr("'ClearInterchangeWarnings'")));
  EXPECT_THAT(operation->ResetInterchangeCheck(),
              FailsWith(kMethodNotSupported, HasSubstr("'ResetInterchangeCheck'")));
  com::Bstr warning;
  // The unsupported getter leaves the warning BSTR null.
  EXPECT_THAT(operation->GetNextInterchangeWarning(warning.ReleaseAndGetAddressOf()),
              FailsWith(kMethodNotSupported, HasSubstr("'GetNextInterchangeWarning'")));
  EXPECT_EQ(warning.Get(), nullptr);
}

// ResetWithDefaults puts the options back through the setters' own bodies:
// with tracing on, each setter is recorded as a call of its own.
TEST_F(RootClassTest, ResetWithDefaultsRestoresTheOptionsOfInitialisation) {
  // The options turn Cache and RangeCheck off and open a trace file in a temporary folder. These
  // values are the defaults ResetWithDefaults must bring back.
  tracetest::TempFolder folder;
  ASSERT_EQ(
      InitializeSimulated("Simulate=true, Cache=false, RangeCheck=false, DriverSetup=Trace=true, TraceName=" +
                          (folder / "defaults")),
      S_OK);
  const auto operation = Face<IIviDriverOperation>();
  ASSERT_EQ(operation->put_Cache(VARIANT_TRUE), S_OK);
  // Any non-zero value counts as true. The getter then answers VARIANT_TRUE (-1), not 5, as Flag
  // checks.
  ASSERT_EQ(operation->put_RangeCheck(5), S_OK);  // any non-zero value is true
  ASSERT_EQ(operation->put_RecordCoercions(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(Flag(&IIviDriverOperation::get_RangeCheck));
  EXPECT_EQ(Face<IIviDriverUtility>()->ResetWithDefaults(), S_OK);
  EXPECT_FALSE(Flag(&IIviDriverOperation::get_Cache));
  EXPECT_FALSE(Flag(&IIviDriverOperation::get_RangeCheck));
  EXPECT_FALSE(Flag(&IIviDriverOperation::get_RecordCoercions));
  // Simulate stays true, because the reset restores the simulation state of Initialize.
  EXPECT_TRUE(Flag(&IIviDriverOperation::get_Simulate));
  ASSERT_EQ(driver->Close(), S_OK);
  const std::string trace = tracetest::ReadFile(folder / "defaults.xml");
  const std::size_t reset = trace.find("Name=\"ResetWithDefaults\"");
  ASSERT_NE(reset, std::string::npos);
  // Each of the six setters must be recorded after the ResetWithDefaults record. The search starts
  // at that offset, which includes setters the test never called itself.
  for (const char* setter : {"put_Cache", "put_InterchangeCheck", "put_QueryInstrumentStatus",
                             "put_RangeCheck", "put_RecordCoercions", "put_Simulate"}) {
    SCOPED_TRACE(setter);
    EXPECT_NE(trace.find("Name=\"" + std::string(setter) + "\"", reset), std::string::npos);
  }
}

// --- Against the instrument simulator ---

TEST_F(RootClassTest, InitializeAndCloseSendExactlyTheirMessages) {
  // One run each: the ID query and reset flags of Initialize, its option string, and the exact
  // messages the simulator must receive up to Close, in order.
  struct Case {
    const char* name;
    bool idQuery;
    bool reset;
    const char* options;
    std::vector<std::string> sent;
  };
  // The *IDN? query is sent even without an ID query. With QueryInstrStatus, *CLS and *ESR? come
  // first and an *ESR? follows each command.
  const Case cases[] = {
      {"plain", false, false, "", {"*IDN?"}},
      {"ID query", true, false, "", {"*IDN?"}},
      {"reset", false, true, "", {"*IDN?", "*RST;*OPC?"}},
      {"status checked",
       true,
       true,
       "QueryInstrStatus=true",
       {"*CLS", "*ESR?", "*IDN?", "*ESR?", "*RST;*OPC?", "*ESR?"}},
  };
  tracetest::TempFolder folder;
  StartSimulator({.logFile = folder / "sim.log"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent covers only messages since this call, so each case sees its own messages only.
    ForgetTranscript();
    ASSERT_EQ(Initialize(Resource(), c.idQuery, c.reset, c.options), S_OK);
    EXPECT_EQ(Identity(&IIviDriverIdentity::get_InstrumentModel), "ORX130N");
    EXPECT_EQ(Identity(&IIviDriverIdentity::get_InstrumentFirmwareRevision), "1.00");
    ASSERT_EQ(driver->Close(), S_OK);
    // Read after Close, so Close must add no message of its own.
    EXPECT_EQ(Sent(), c.sent);
  }
  // The simulator's --log file holds the same transcript.
  std::string expected;
  // Each transcript line ends with LF, the form the simulator's log file has.
  for (const std::string& line : Transcript()) expected += line + "\n";
  EXPECT_EQ(tracetest::ReadFile(folder / "sim.log"), expected);
}

TEST_F(RootClassTest, InSimulationNothingIsSent) {
  StartSimulator();
  // Simulate=true in the options wins over the resource name. Neither the ID query nor the reset
  // opens a connection, so the transcript stays empty.
  ASSERT_EQ(Initialize(Resource(), true, true, "Simulate=true"), S_OK);
  EXPECT_EQ(Face<IIviDriverUtility>()->Reset(), S_OK);
  EXPECT_EQ(driver->Close(), S_OK);
  EXPECT_THAT(Transcript(), IsEmpty());
  EXPECT_EQ(server->OpenConnections(), 0u);
}

TEST_F(RootClassTest, SelfTestResetAndErrorQueryTalkToTheInstrument) {
  // With QueryInstrStatus on, SelfTest and Reset are each followed by *ESR?, while ErrorQuery
  // sends only :SYST:ERR?, as the expected list shows.
  ASSERT_EQ(InitializeOnSimulator(true, false, "QueryInstrStatus=true"), S_OK);
  const auto utility = Face<IIviDriverUtility>();
  int32_t code = -1;
  com::Bstr message;
  // Messages of Initialize are forgotten, so only the utility calls are compared.
  ForgetTranscript();
  EXPECT_EQ(utility->SelfTest(&code, message.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(message.ToUtf8(), "Selftest passed");
  EXPECT_EQ(utility->Reset(), S_OK);
  EXPECT_EQ(utility->ErrorQuery(&code, message.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(code, 0);
  EXPECT_THAT(Sent(), ElementsAre("*TST?", "*ESR?", "*RST;*OPC?", "*ESR?", ":SYST:ERR?"));
}

// Initialize's reset runs IIviDriverUtility::Reset's own body as a call of
// its own on the same object: with tracing on it is recorded, while
// Initialize (before which no trace was open) is not; Close is the last record.
TEST_F(RootClassTest, TheResetOfInitializeIsACallOfItsOwn) {
  tracetest::TempFolder folder;
  ASSERT_EQ(InitializeOnSimulator(false, true, "DriverSetup=Trace=true, TraceName=" + (folder / "init")),
            S_OK);
  ASSERT_EQ(driver->Close(), S_OK);
  const std::string trace = tracetest::ReadFile(folder / "init.xml");
  EXPECT_TRUE(tracetest::IsWellFormedXml(trace));
  // Initialize is absent because the trace opens only while it runs. The reset it performs is
  // still recorded, and comes before Close.
  EXPECT_THAT(trace, Not(HasSubstr("Name=\"Initialize\"")));
  const std::size_t reset = trace.find("Name=\"Reset\"");
  const std::size_t close = trace.find("Name=\"Close\"");
  ASSERT_NE(reset, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  EXPECT_LT(reset, close);
}

// A client that lets go of the driver without Close leaves no connection
// open and no object alive.
TEST_F(RootClassTest, ADriverReleasedWithoutCloseClosesItsConnection) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  EXPECT_EQ(server->OpenConnections(), 1u);
  // The pointer is cleared so the fixture does not use the released driver again.
  driver->Release();
  driver = nullptr;
  // A lock count of zero means the last Release destroyed every object of the driver.
  EXPECT_EQ(com::ModuleLockCount(), 0u);  // no object of the driver is alive
  // The server may see the connection close a little later. This polls for up to 200 × 10 ms, that
  // is 2 s.
  for (int i = 0; i < 200 && server->OpenConnections() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server->OpenConnections(), 0u);
}

// An aggregated driver leaves its lifetime to the outer object, so it is not
// closed when its clients let go; its last release still closes the
// connection its session opened.
TEST_F(RootClassTest, AnAggregatedDriverReleasedWhileInitialisedClosesItsConnection) {
  StartSimulator();
  Outer outer;
  ASSERT_EQ(orx::CreateTorvaneOrx4n(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  IIviDriver* inner = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IIviDriver::kIid, reinterpret_cast<void**>(&inner)), S_OK);
  const com::Bstr name = com::Bstr::FromUtf8(Resource());
  const com::Bstr options = com::Bstr::FromUtf8("");
  // Initialize is called on the inner face directly. That face is released at once, so only
  // outer.inner keeps the driver alive.
  ASSERT_EQ(inner->Initialize(name.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()), S_OK);
  inner->Release();
  EXPECT_EQ(server->OpenConnections(), 1u);
  // This last release of the inner unknown ends the driver. The loop below waits for the server to
  // see the connection close.
  outer.inner->Release();
  outer.inner = nullptr;
  for (int i = 0; i < 200 && server->OpenConnections() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server->OpenConnections(), 0u);
}

}  // namespace

namespace {

// A driver initialised again in simulation, without a model, poses as the
// default model, not as the instrument of its earlier session.
TEST_F(RootClassTest, ASecondInitializeDoesNotKeepTheModelOfTheFirst) {
  // The simulator poses as ORX880N, and the first session reads that model through its ID query.
  StartSimulator({.model = "ORX880N"});
  ASSERT_EQ(Initialize(Resource(), true, false, ""), S_OK);
  com::Bstr model;
  ASSERT_EQ(Face<IIviDriverIdentity>()->get_InstrumentModel(model.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(model.ToUtf8(), "ORX880N");
  ASSERT_EQ(driver->Close(), S_OK);
  // The simulated session has no model option, so it falls back to ORX130N instead of keeping
  // ORX880N.
  ASSERT_EQ(InitializeSimulated(), S_OK);
  ASSERT_EQ(Face<IIviDriverIdentity>()->get_InstrumentModel(model.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(model.ToUtf8(), "ORX130N");
}

}  // namespace
