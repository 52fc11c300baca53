/*
 * Tests the driver's Initialize and Close lifecycle on a scripted session: simulation, identity
 * query, status polling, reset on initialize, and refusals before any resource is opened. A
 * table-driven test makes each Initialize step fail in turn. After every failure it checks that
 * the session, the node tree, the trace file and the trace listeners are fully unwound, and that a
 * traced retry then succeeds. Replies queued with Answer are consumed in order by the driver's
 * queries, so the order they are queued in matters. Events() records the reset, init and close
 * calls of the driver and its Input child in the order they happen.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LifecycleTestSupport.h"
#include "support/HResults.h"
#include "support/Matchers.h"

namespace {

using namespace lifetest;
using orxtest::FailsWith;
using orxtest::TakeError;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

using orxtest::kIdQueryFailed;
using orxtest::kInstrumentError;
using orxtest::kNotInitialized;
// The list every unrecognized-model message ends with, except the simulated case-only mismatch.
const std::string kSupportedModels =
    "Supported models: ORX130N, ORX270N, ORX880N, ORX9100NR, ORX14000NR, ORX650NT, ORX1300NT, ORX2600NT, "
    "ORX9100NT, ORX14000NT.";
using orxtest::kAlreadyInitialized;
using orxtest::kBadOptionValue;
using orxtest::kInvalidValue;
using orxtest::kResetFailed;

class LifecycleTest : public LifeFixture {
 protected:
  // Builds a DriverSetup option that turns tracing on. The trace file is written to the test
  // folder under the given name with ".xml" added.
  std::string TraceOptions(const std::string& name) {
    return "DriverSetup=Trace=true, TraceName=" + (folder / name);
  }
  // The driver is back where it was before Initialize: nothing open, no tree.
  void ExpectUnwound() {
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_FALSE(driver->session.open);
    EXPECT_FALSE(driver->IsIoSessionOpen());
    EXPECT_TRUE(driver->GetChildCollections().empty());
    EXPECT_EQ(driver->GetRootLink(), nullptr);
    EXPECT_FALSE(driver->GetTraceLog()->HasFile());
    EXPECT_EQ(driver->GetTraceLog()->GetListenerCount(), 0u);
  }
};

// Simulation sends and logs nothing but still builds the node tree with one Input child at index
// 0. The child links back to the driver as root and parent and inherits Simulate. Both objects are
// reset before they are initialised, and the driver comes first each time.
TEST_F(LifecycleTest, SimulationOpensNothingAndBuildsTheTree) {
  ASSERT_EQ(InitializeWith("Simulate=true", ""), S_OK);
  EXPECT_TRUE(driver->IsInitialized());
  EXPECT_THAT(driver->session.log, IsEmpty());
  EXPECT_THAT(driver->session.wire, IsEmpty());
  // With no model given while simulating, the model is the first entry of the supported list.
  EXPECT_EQ(driver->GetInstrumentModel(), "ORX130N");
  EXPECT_TRUE(driver->GetIdQueryOnInit());
  EXPECT_TRUE(driver->IsRoot());
  LifeInput* input = driver->Input();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(driver->GetChildCollections().size(), 1u);
  EXPECT_EQ(input->GetName(), "Input1");
  EXPECT_EQ(input->GetIndex(), 0);
  EXPECT_FALSE(input->IsRoot());
  EXPECT_EQ(input->GetRoot(), driver);
  EXPECT_EQ(input->GetParentLink(), driver);
  EXPECT_TRUE(input->GetSimulate());
  EXPECT_EQ(input->GetFullName(), "TorvaneOrx4nInput[Input1]");
  EXPECT_THAT(Events(), ElementsAre("reset driver", "reset Input1", "init driver", "init Input1"));
  VARIANT_BOOL initialized = VARIANT_FALSE;
  EXPECT_EQ(driver->get_Initialized(&initialized), S_OK);
  EXPECT_EQ(initialized, VARIANT_TRUE);
}

TEST_F(LifecycleTest, AgainstTheInstrumentTheIdentityIsRead) {
  // The identity fields are trimmed and an empty serial stays empty, while IdnReply keeps the raw
  // text.
  ASSERT_EQ(InitializeWith("", " Torvane , ORX880N,,  3.1 \n"), S_OK);
  EXPECT_THAT(driver->session.log, ElementsAre("Initialize(TCPIP::127.0.0.1::5025::SOCKET)"));
  EXPECT_THAT(driver->session.wire, ElementsAre("*IDN?"));
  EXPECT_EQ(driver->Manufacturer(), "Torvane");
  EXPECT_EQ(driver->GetInstrumentModel(), "ORX880N");
  EXPECT_EQ(driver->Serial(), "");
  EXPECT_EQ(driver->Firmware(), "3.1");
  EXPECT_EQ(driver->IdnReply(), " Torvane , ORX880N,,  3.1 \n");
}

TEST_F(LifecycleTest, QueryInstrumentStatusClearsAndPollsAfterEachExchange) {
  // Replies are consumed in order: the first answers the poll after *CLS, the second *IDN?, the
  // third the poll after *IDN?.
  driver->session.Answer("0");  // *ESR? after *CLS
  driver->session.Answer("Torvane,ORX270N,SN1,1.0");
  driver->session.Answer("0");  // *ESR? after *IDN?
  ASSERT_EQ(InitializeWith("QueryInstrStatus=true", ""), S_OK);
  // With status checking on, Initialize clears the status with *CLS and polls *ESR? after each
  // exchange.
  EXPECT_THAT(driver->session.wire, ElementsAre("*CLS", "*ESR?", "*IDN?", "*ESR?"));
}

TEST_F(LifecycleTest, ResetOnInitializeGoesThroughTheUtilityReset) {
  driver->session.Answer("Torvane,ORX270N,SN1,1.0");
  driver->session.Answer("1");
  // The last two arguments ask for an ID query and a reset. The reset goes through the utility
  // reset exactly once, and it is that reset's *OPC? which consumes the "1".
  ASSERT_EQ(InitializeWith("", "", true, true), S_OK);
  EXPECT_EQ(driver->utilityResets, 1);
  EXPECT_THAT(driver->session.wire, ElementsAre("*IDN?", "*RST;*OPC?"));
  EXPECT_THAT(driver->session.log, ElementsAre("Initialize(TCPIP::127.0.0.1::5025::SOCKET)", "timeout 2000"));
}

TEST_F(LifecycleTest, RefusalsBeforeAnythingIsOpened) {
  // A null resource name is refused with the value quoted as '0' before anything is opened.
  EXPECT_THAT(driver->Initialize(nullptr, VARIANT_TRUE, VARIANT_FALSE, nullptr),
              FailsWith(kInvalidValue, std::string("TorvaneOrx4n: Invalid value '0' for method 'Initialize', "
                                                   "parameter 'ResourceName'.")));
  // Interchange checking is refused while the options are read, which is before the trace file
  // would be created. The check on ic.xml below relies on that.
  EXPECT_THAT(
      InitializeWith("InterchangeCheck=true, " + TraceOptions("ic"), ""),
      FailsWith(
          kBadOptionValue,
          std::string("TorvaneOrx4n: Does not support this class-compliant feature: interchange checking, "
                      "asked for by 'InterchangeCheck=true' in the option string.")));
  EXPECT_THAT(driver->session.log, IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(folder / "ic.xml"));
  ExpectUnwound();
}

// The refused second Initialize does not apply its Simulate option, keeps the open session and the
// model, and keeps the same Input object.
TEST_F(LifecycleTest, ASecondInitializeIsRefusedAndChangesNothing) {
  ASSERT_EQ(InitializeWith(""), S_OK);
  LifeInput* input = driver->Input();
  EXPECT_THAT(
      InitializeWith("Simulate=true", ""),
      FailsWith(kAlreadyInitialized, std::string("TorvaneOrx4n: The driver is already initialized.")));
  EXPECT_EQ(driver->Input(), input);
  EXPECT_TRUE(driver->session.open);
  EXPECT_FALSE(driver->GetSimulate());
  EXPECT_EQ(driver->GetInstrumentModel(), "ORX270N");
}

// Each step from the trace start on fails in turn; every failure leaves the
// driver unwound (session closed, tree released, trace file ended with its
// end tag, listeners dropped), and the next Initialize, traced too, works.
TEST_F(LifecycleTest, AFailureAtEachStepUnwindsCompletelyAndARetryWorks) {
  // openFails makes the session open fail, inputFails makes the Input child's initialisation fail,
  // and reset asks for a reset on initialize. A case with an empty message checks only the
  // HRESULT.
  struct Case {
    const char* name;
    std::string options;
    std::vector<std::pair<HRESULT, std::string>> answers;
    HRESULT hr;
    std::string message;
    bool openFails = false;
    bool inputFails = false;
    bool reset = false;
  };
  const Case cases[] = {
      {"session open", "", {}, kIoTimeout, "", true},
      {"status after *CLS",
       "QueryInstrStatus=1",
       {{S_OK, "32"}},
       kInstrumentError,
       "TorvaneOrx4n: Instrument error detected.  Use ErrorQuery() to determine error(s)."},
      {"*IDN? timeout", "", {{kIoTimeout, ""}}, kIoTimeout, ""},
      {"unknown model",
       "",
       {{S_OK, "Torvane,ORX999X,1,1"}},
       kIdQueryFailed,
       "TorvaneOrx4n: Instrument ID query failed.\r\nUnrecognized model: ORX999X.\r\nThe instrument answered "
       "*IDN? with 'Torvane,ORX999X,1,1'.\r\n" +
           kSupportedModels},
      {"unknown model, a long reply with bytes to escape",
       "",
       {{S_OK, "Other Corp,\"X\"\\1,\t\x01\xC3\xA9," + std::string(60, 'z')}},
       kIdQueryFailed,
       "TorvaneOrx4n: Instrument ID query failed.\r\nUnrecognized model: \"X\"\\1.\r\nThe instrument "
       "answered "
       "*IDN? with 'Other Corp,\"X\"\\\\1,\\t\\x01\\xc3\\xa9," +
           std::string(26, 'z') + "...'.\r\n" + kSupportedModels},
      {"a reply without a model: no empty model is named",
       "",
       {{S_OK, "Torvane"}},
       kIdQueryFailed,
       "TorvaneOrx4n: Instrument ID query failed.\r\nThe instrument answered *IDN? with 'Torvane'.\r\n" +
           kSupportedModels},
      {"model of the instrument differing in case",
       "",
       {{S_OK, "Torvane,orx270n,1,1"}},
       kIdQueryFailed,
       "TorvaneOrx4n: Instrument ID query failed.\r\nUnrecognized model: orx270n.\r\nThe instrument answered "
       "*IDN? with 'Torvane,orx270n,1,1'.\r\nThe model differs from the supported ORX270N only in "
       "case.\r\n" +
           kSupportedModels},
      {"simulated unknown model",
       "Simulate=true, DriverSetup=Model=ORX1N",
       {},
       kIdQueryFailed,
       "TorvaneOrx4n: Instrument ID query failed.\r\nUnrecognized model: ORX1N.\r\nWhile simulating, the "
       "model is the DriverSetup (or configuration store) value Model.\r\n" +
           kSupportedModels},
      {"simulated model differing in case",
       "Simulate=true, DriverSetup=Model=orx270N",
       {},
       kIdQueryFailed,
       "TorvaneOrx4n: Instrument ID query failed.\r\nUnrecognized model: orx270N.\r\nModel names are "
       "case-sensitive: the Model value 'orx270N' differs from ORX270N only in case; use "
       "DriverSetup=Model=ORX270N."},
      {"node tree", "", {{S_OK, "Torvane,ORX270N,1,1"}}, E_ACCESSDENIED, "", false, true},
      {"reset",
       "",
       {{S_OK, "Torvane,ORX270N,1,1"}, {kIoTimeout, ""}},
       kResetFailed,
       "TorvaneOrx4n: Instrument reset failed.",
       false,
       false,
       true},
  };
  // Gives each case its own trace file, "fail0", "fail1" and so on, so no case reads another's
  // trace.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string traceName = "fail" + std::to_string(n++);
    for (const auto& [hr, text] : c.answers) {
      if (FAILED(hr))
        driver->session.AnswerFailure(hr);
      else
        driver->session.Answer(text);
    }
    if (c.openFails) driver->session.nextInitialize = kIoTimeout;
    // A static flag on LifeInput, so it applies to the next Input created during Initialize.
    if (c.inputFails) LifeInput::nextInitialize = E_ACCESSDENIED;
    // The trace keys join the case's DriverSetup part, or start one.
    const std::string options = c.options.find("DriverSetup=") != std::string::npos
                                    ? c.options + ", Trace=true, TraceName=" + (folder / traceName)
                                    : (c.options.empty() ? "" : c.options + ", ") + TraceOptions(traceName);
    const HRESULT hr = driver->InitializeCall("TCPIP::127.0.0.1::5025::SOCKET", true, c.reset, options);
    if (c.message.empty())
      EXPECT_EQ(hr, c.hr);
    else
      EXPECT_THAT(hr, FailsWith(c.hr, c.message));
    ExpectUnwound();
    // No queued answer may be left over, which proves the failure came at the intended step and
    // not at an earlier one.
    EXPECT_EQ(driver->session.AnswersLeft(), 0u);
    const std::string trace = tracetest::ReadFile(folder / (traceName + ".xml"));
    EXPECT_TRUE(tracetest::IsWellFormedXml(trace));
    // A trace that recorded nothing may end as an empty element, but either way it must be closed.
    EXPECT_THAT(trace, ::testing::AnyOf(EndsWith("</TraceRecords>\r\n"), EndsWith("<TraceRecords/>\r\n")));
    (void)TakeError();

    // A retry, traced as well, works.
    Events().clear();
    // The retry uses only trace options, with a file name separate from the failed attempt's
    // trace.
    ASSERT_EQ(InitializeWith(TraceOptions(traceName + "-retry")), S_OK);
    // Accepts either an open session or a driver in simulation.
    EXPECT_TRUE(driver->session.open || driver->GetSimulate());
    ASSERT_NE(driver->Input(), nullptr);
    EXPECT_TRUE(driver->GetTraceLog()->HasFile());
    // CloseCall ends the trace file, which must then end with its closing tag.
    ASSERT_EQ(driver->CloseCall(), S_OK);
    EXPECT_FALSE(driver->GetTraceLog()->HasFile());
    EXPECT_THAT(tracetest::ReadFile(folder / (traceName + "-retry.xml")), EndsWith("</TraceRecords>\r\n"));
    driver->session.log.clear();
    driver->session.wire.clear();
  }
}

TEST_F(LifecycleTest, CloseReleasesTheTreeAndANewInitializeBuildsItAgain) {
  // Close before any Initialize fails as not initialized.
  EXPECT_THAT(driver->Close(),
              FailsWith(kNotInitialized, std::string("TorvaneOrx4n: A connection to the "
                                                     "instrument has not been established.")));
  ASSERT_EQ(InitializeWith(""), S_OK);
  // Holds a COM reference to the Input so the object stays alive after Close and its detached
  // state can be checked.
  com::ComPtr<orxtest::ITestInput> heldInput(static_cast<orxtest::ITestInput*>(driver->Input()));
  LifeInput* input = driver->Input();
  driver->GetCacheEntry<double>("ITestRoot.Level")->Store(1.0);
  ASSERT_EQ(driver->GetCacheSize(), 1u);
  Events().clear();
  ASSERT_EQ(driver->Close(), S_OK);
  // Close shuts down the child before the driver and empties the cache.
  EXPECT_THAT(Events(), ElementsAre("close Input1", "close driver"));
  EXPECT_FALSE(driver->IsInitialized());
  EXPECT_FALSE(driver->session.open);
  EXPECT_EQ(driver->GetCacheSize(), 0u);
  EXPECT_TRUE(driver->GetChildCollections().empty());
  EXPECT_EQ(driver->GetRootLink(), nullptr);
  // The input a client still holds is out of the tree.
  EXPECT_FALSE(input->IsInitialized());
  EXPECT_EQ(input->GetRoot(), nullptr);
  EXPECT_FALSE(input->GetSimulate());
  EXPECT_EQ(input->GetCallContext(), nullptr);
  // The configuration and identity stay.
  EXPECT_EQ(driver->Model(), "ORX270N");
  EXPECT_EQ(driver->GetResourceDescriptor(), "TCPIP::127.0.0.1::5025::SOCKET");

  ASSERT_EQ(InitializeWith(""), S_OK);
  ASSERT_NE(driver->Input(), nullptr);
  // A new Initialize creates a new Input object instead of reattaching the old one.
  EXPECT_NE(driver->Input(), input);
}

// The session opened by a non-simulated Initialize is closed even though Simulate was switched on
// afterwards.
TEST_F(LifecycleTest, CloseClosesTheSessionEvenWhenSimulationWasSwitchedOnSince) {
  ASSERT_EQ(InitializeWith(""), S_OK);
  ASSERT_EQ(driver->put_Simulate(VARIANT_TRUE), S_OK);
  ASSERT_EQ(driver->Close(), S_OK);
  EXPECT_FALSE(driver->session.open);
  EXPECT_THAT(driver->session.log, ElementsAre("Initialize(TCPIP::127.0.0.1::5025::SOCKET)", "Close"));
}

TEST_F(LifecycleTest, TraceOffInALaterInitializeEndsTracingCleanly) {
  ASSERT_EQ(InitializeWith(TraceOptions("first")), S_OK);
  ASSERT_EQ(driver->CloseCall(), S_OK);
  const std::string first = tracetest::ReadFile(folder / "first.xml");
  EXPECT_TRUE(tracetest::IsWellFormedXml(first));
  // The first trace file records the Close call and is well-formed after CloseCall.
  EXPECT_THAT(first, ::testing::HasSubstr("Name=\"Close\""));
  // The Trace switch is still on from the first Initialize; off is accepted.
  ASSERT_EQ(InitializeWith("DriverSetup=Trace=false"), S_OK);
  EXPECT_FALSE(driver->GetTraceLog()->HasFile());
}

}  // namespace
