/*
 * Unit tests for the node framework: reference counts under root and parent links, child
 * collections, settings a node reads through its driver, model checks, error reports, the per-node
 * cache and parsing of bool replies. Hand-built trees use Create, which returns an owning
 * reference and fills a raw pointer. These tests must unlink in a fixed order: take the children,
 * clear each child's root and then its parent, release the collection's reference, and finally
 * clear the driver's self-root. Other tests use TestTree, and the report tests use a fixture that
 * drains the pending error record after each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "TestNodes.h"
#include "framework/node/Node.h"
#include "framework/node/RepCap.h"
#include "support/Matchers.h"

namespace {

using namespace orxtest;

// Counts traced: the driver starts at 1 from Create, and linking it to itself as root adds
// nothing. The input's root and parent links add one each, giving 3, and GetLinksIn counts only
// those 2. The input is at 2: one from Create and one for the collection.
TEST(NodeLinks, BuildAndReleaseLeaveEveryReferenceCountWhereItBegan) {
  TestDriver* driver = nullptr;
  TestInput* input = nullptr;
  auto rootRef = Create<TestDriver, ITestRoot>(&driver);
  auto inputRef = Create<TestInput, ITestInput>(&input);
  ASSERT_EQ(driver->RefCount(), 1u);
  ASSERT_EQ(input->RefCount(), 1u);

  EXPECT_EQ(driver->GetParent(), driver);  // also before it is linked
  driver->SetRoot(driver);                 // the root holds no reference on itself
  EXPECT_EQ(driver->RefCount(), 1u);
  EXPECT_TRUE(driver->IsRoot());
  EXPECT_EQ(driver->GetParent(), driver);  // the root is its own parent, without a reference
  EXPECT_EQ(driver->RefCount(), 1u);

  // This reference is the one the child->Release() in the walk below gives back. Without it, the
  // walk would take the input from 1 to 0 while inputRef still holds it.
  input->AddRef();  // the collection's
  input->SetRoot(driver);
  input->SetParent(driver);
  driver->StoreChildren("TorvaneOrx4nInput", {input});
  EXPECT_EQ(driver->RefCount(), 3u);  // root link and parent link of the input
  EXPECT_EQ(driver->GetLinksIn(), 2u);
  EXPECT_EQ(input->RefCount(), 2u);
  EXPECT_EQ(input->GetLinksIn(), 0u);
  EXPECT_FALSE(input->IsRoot());
  EXPECT_EQ(input->GetParent(), driver);
  EXPECT_EQ(input->GetRoot(), driver);
  EXPECT_EQ(input->GetRootLink(), driver);

  // Setting a link to what it holds changes nothing.
  input->SetRoot(driver);
  // Re-setting a link to the node it already holds must not add a second reference, so the counts
  // stay at 3 and 2.
  input->SetParent(driver);
  driver->SetRoot(driver);
  EXPECT_EQ(driver->RefCount(), 3u);
  EXPECT_EQ(driver->GetLinksIn(), 2u);

  // Both links are cleared before Release, so the driver drops from 3 to 1 while the child is
  // still alive; the Release then returns the collection's reference.
  for (CNode* child : driver->TakeChildren("TorvaneOrx4nInput")) {
    child->SetRoot(nullptr);
    child->SetParent(nullptr);
    child->Release();
  }
  // The self-root held no reference, so clearing it leaves the count at 1.
  driver->SetRoot(nullptr);
  EXPECT_EQ(driver->RefCount(), 1u);
  EXPECT_EQ(driver->GetLinksIn(), 0u);
  EXPECT_EQ(input->RefCount(), 1u);
  EXPECT_TRUE(driver->GetChildCollections().empty());
  EXPECT_EQ(input->GetRoot(), nullptr);
  EXPECT_EQ(input->GetParent(), nullptr);
}

// SetParent releases the old parent exactly once and references the new one: first goes 2 to 1,
// second goes 1 to 2, and nullptr brings second back to 1.
TEST(NodeLinks, SetParentReleasesTheOldParentOnce) {
  TestDriver* first = nullptr;
  TestDriver* second = nullptr;
  TestInput* input = nullptr;
  auto firstRef = Create<TestDriver, ITestRoot>(&first);
  auto secondRef = Create<TestDriver, ITestRoot>(&second);
  auto inputRef = Create<TestInput, ITestInput>(&input);
  input->SetParent(first);
  EXPECT_EQ(first->RefCount(), 2u);
  input->SetParent(second);
  EXPECT_EQ(first->RefCount(), 1u);
  EXPECT_EQ(second->RefCount(), 2u);
  EXPECT_EQ(first->GetLinksIn(), 0u);
  EXPECT_EQ(second->GetLinksIn(), 1u);
  input->SetParent(nullptr);
  EXPECT_EQ(second->RefCount(), 1u);
  EXPECT_EQ(second->GetLinksIn(), 0u);
}

// Nothing is unlinked by hand here; dropping the input's only outside reference must release both
// of its driver links, taking the driver from 3 to 1.
TEST(NodeLinks, TheLastReleaseOfALinkedInputReleasesItsDriver) {
  TestDriver* driver = nullptr;
  TestInput* input = nullptr;
  auto rootRef = Create<TestDriver, ITestRoot>(&driver);
  auto inputRef = Create<TestInput, ITestInput>(&input);
  driver->SetRoot(driver);
  input->SetRoot(driver);
  input->SetParent(driver);
  ASSERT_EQ(driver->RefCount(), 3u);
  inputRef.Reset();  // the input goes; its FinalRelease drops both links
  EXPECT_EQ(driver->RefCount(), 1u);
  // The self-root is cleared before rootRef leaves scope, which matches the unlink order of the
  // other tests.
  driver->SetRoot(nullptr);
}

// This builds a cycle: the driver's collection holds the input, and the input's two links hold the
// driver. After the client's reference goes, the driver sits at 2 and FinalRelease has not run.
TEST(NodeLinks, ADriverDroppedWithoutReleaseStaysAliveWithItsInput) {
  const int releasesBefore = TestDriver::finalReleases;
  TestDriver* driver = nullptr;
  TestInput* input = nullptr;
  auto rootRef = Create<TestDriver, ITestRoot>(&driver);
  auto inputRef = Create<TestInput, ITestInput>(&input);
  driver->SetRoot(driver);
  input->AddRef();
  input->SetRoot(driver);
  input->SetParent(driver);
  driver->StoreChildren("TorvaneOrx4nInput", {input});

  rootRef.Reset();  // the client lets go without closing
  EXPECT_EQ(TestDriver::finalReleases, releasesBefore);
  EXPECT_EQ(driver->RefCount(), 2u);  // the input's two links keep it

  // The release walk breaks the cycle: the driver goes with its last link.
  for (CNode* child : driver->TakeChildren("TorvaneOrx4nInput")) {
    child->SetRoot(nullptr);
    child->SetParent(nullptr);
    child->Release();
  }
  EXPECT_EQ(TestDriver::finalReleases, releasesBefore + 1);
  EXPECT_EQ(input->RefCount(), 1u);
}

// nextFinalConstructResult is a static hook for the driver's final construction. The failure comes
// back from CreateInstance, the out pointer stays null, and FinalRelease still runs once. The hook
// is reset right after the call so later creations succeed.
TEST(NodeLinks, CreationFailsWithTheFinalConstructionResult) {
  const int releasesBefore = TestDriver::finalReleases;
  TestDriver::nextFinalConstructResult = E_ACCESSDENIED;
  com::ComPtr<ITestRoot> root;
  EXPECT_EQ(com::CreateInstance<TestDriver>(root.ReleaseAndGetAddressOf()), E_ACCESSDENIED);
  TestDriver::nextFinalConstructResult = S_OK;
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(TestDriver::finalReleases, releasesBefore + 1);
}

// Every query is asked of the input and is answered through its driver while the tree stands. The
// keys show case-insensitive lookups: "OPT" finds "opt" and "LOAD" finds "load". Cache and
// RangeCheck come out true without being set here. After the tree is released, every answer falls
// back to false, empty, "0" or null.
TEST(RepCap, AnswersFromItsDriverWhileInATreeAndDefaultsOtherwise) {
  TestTree tree;
  TestDriver& driver = *tree.driver;
  TestInput& input = *tree.input;
  driver.InitOptions()["opt"] = "on";
  driver.DriverSetupOptions()["model"] = "ORX880N";
  driver.VirtualNames()["load"] = "Input1";
  driver.PhysicalNames()["input1"] = "Load";
  driver.QualifiedNames()["Input!!Input1"] = "Q";
  driver.SetInitialized(true);
  driver.SetModel("ORX880N");
  driver.SetSimulate(true);
  // The context is static so it outlives the scope that pushes it.
  static const CCallContext context(kRootInterfaceId, "ITestRoot", "put_Level");

  struct Case {
    const char* name;
    std::function<std::string(CNode&)> ask;
    std::string inTree;
    std::string outOfTree;
  };
  // flag turns a bool getter into a string query, so bool and string cases share one table.
  auto flag = [](bool (CNode::*get)()) {
    return [get](CNode& n) { return std::string((n.*get)() ? "true" : "false"); };
  };
  // clang-format off
  const Case cases[] = {
      {"IsInitialized",         flag(&CNode::IsInitialized),            "true",    "false"},
      {"Cache",                 flag(&CNode::GetCache),                 "true",    "false"},
      {"InterchangeCheck",      flag(&CNode::GetInterchangeCheck),      "false",   "false"},
      {"QueryInstrumentStatus", flag(&CNode::GetQueryInstrumentStatus), "false",   "false"},
      {"RangeCheck",            flag(&CNode::GetRangeCheck),            "true",    "false"},
      {"RecordCoercions",       flag(&CNode::GetRecordCoercions),       "false",   "false"},
      {"Simulate",              flag(&CNode::GetSimulate),              "true",    "false"},
      {"InstrumentModel",       [](CNode& n) { return n.GetInstrumentModel(); },              "ORX880N", ""},
      {"InitOption",            [](CNode& n) { return n.GetInitOption("OPT"); },              "on",      ""},
      {"DriverSetupOption",     [](CNode& n) { return n.GetDriverSetupOption("Model"); },     "ORX880N", ""},
      {"PhysicalName",          [](CNode& n) { return n.GetPhysicalName("LOAD"); },           "Input1",  ""},
      {"VirtualName",           [](CNode& n) { return n.GetVirtualName("Input1"); },          "Load",    ""},
      {"QualifiedName",         [](CNode& n) { return n.GetQualifiedName("Input", "Input1"); }, "Q",     ""},
      {"IoSession",             [](CNode& n) { return std::string(n.GetIoSession() ? "set" : "null"); },     "set", "null"},
      {"ErrorReporter",         [](CNode& n) { return std::string(n.GetErrorReporter() ? "set" : "null"); }, "set", "null"},
      {"StateRecord",           [](CNode& n) { return std::string(n.GetStateRecord() ? "set" : "null"); },   "set", "null"},
      {"Root",                  [](CNode& n) { return std::string(n.GetRoot() ? "set" : "null"); },          "set", "null"},
      {"PollInstrumentStatus",  [](CNode& n) { return std::to_string(n.PollInstrumentStatus()); },           "0",   "0"},
      {"CallContext",           [](CNode& n) { const CCallContext* c = n.GetCallContext(); return c ? c->GetMethodName() : "null"; }, "put_Level", "null"},
  };
  // clang-format on
  {
    // The context is pushed on the driver, and the input reads it through the tree, which yields
    // "put_Level".
    CCallContextScope pushed(driver, context);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.ask(input), c.inTree);
    }
    // The context stays pushed on the driver, but a released input no longer reaches it, so
    // CallContext reads "null".
    tree.Release();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.ask(input), c.outOfTree);
    }
  }
  // With no driver, the lookup reports failure and leaves the output as it was, so true stays
  // true.
  bool boolValue = true;
  EXPECT_FALSE(input.GetInitialSettingBool("x", &boolValue));
  EXPECT_TRUE(boolValue);
}

// The full name is the type name with the virtual name in brackets. A loose node gets empty
// brackets and keeps nothing, while a node in a tree builds the name once and keeps it. A mapping
// added later does not change the kept name; one present before the first call does, giving
// "Load".
TEST(RepCap, FullNameUsesTheVirtualNameAndIsKeptOnceBuiltInATree) {
  TestInput* loose = nullptr;
  auto looseRef = Create<TestInput, ITestInput>(&loose);
  loose->SetName("Input1");
  EXPECT_EQ(loose->GetFullName(), "TorvaneOrx4nInput[]");  // no driver: not kept

  TestTree tree;
  EXPECT_EQ(tree.input->GetFullName(), "TorvaneOrx4nInput[Input1]");
  tree.driver->PhysicalNames()["input1"] = "Load";
  EXPECT_EQ(tree.input->GetFullName(), "TorvaneOrx4nInput[Input1]");  // kept

  TestTree mapped;
  mapped.driver->PhysicalNames()["input1"] = "Load";
  EXPECT_EQ(mapped.input->GetFullName(), "TorvaneOrx4nInput[Load]");
  EXPECT_EQ(mapped.driver->GetFullName(), "");
}

// A model is supported only when the driver is initialised and the model string matches exactly. A
// lowercase name, a trailing space or an empty string fails. An unknown series name makes only
// IsModelInSeries false. IsModel follows the initialised flag for the stored model.
TEST(NodeModel, ModelTestsAreExactAndNeedAnInitialisedDriver) {
  TestTree tree;
  TestDriver& driver = *tree.driver;
  struct Case {
    const char* model;
    bool initialized;
    const char* series;
    bool supported;
    bool inSeries;
  };
  const Case cases[] = {
      {"ORX130N", false, "4NSeries", false, false},  {"ORX130N", true, "4NSeries", true, true},
      {"ORX130N", true, "4NRSeries", true, false},   {"ORX130N", true, "Nope", true, false},
      {"orx130n", true, "4NSeries", false, false},   {"ORX130N ", true, "4NSeries", false, false},
      {"ORX14000NR", true, "4NRSeries", true, true}, {"ORX2600NT", true, "4NTSeries", true, true},
      {"", true, "4NSeries", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + "/" + c.series + (c.initialized ? "" : " uninitialised"));
    driver.SetModel(c.model);
    driver.SetInitialized(c.initialized);
    // The driver and the input must give the same answers, since the input asks its driver.
    for (CNode* node : {static_cast<CNode*>(&driver), static_cast<CNode*>(tree.input)}) {
      EXPECT_EQ(node->IsModelSupported(), c.supported);
      EXPECT_EQ(node->IsModelInSeries(c.series), c.inSeries);
      EXPECT_EQ(node->IsModel(c.model), c.initialized);
    }
  }
  driver.SetInitialized(false);
  // ModelIsInSeries checks its arguments only, so it answers even with the driver uninitialised.
  EXPECT_TRUE(driver.ModelIsInSeries("ORX130N", "4NSeries"));  // asks nothing of the driver
  EXPECT_FALSE(driver.ModelIsInSeries("orx130n", "4NSeries"));
  EXPECT_FALSE(driver.ModelIsInSeries("ORX130N", "4NRSeries"));
  EXPECT_FALSE(driver.ModelIsInSeries("ORX130N", "Other"));
}

class NodeReportTest : public ::testing::Test {
 protected:
  // TakeError empties the recorded error so that it cannot reach the next test.
  void TearDown() override { (void)TakeError(); }
  TestTree tree;
};

// The value in each description is formatted per type. The float 0.1f is widened and shown to 15
// significant digits, and a null Bstr prints as empty. The iid comes from the call context pushed
// on the driver.
TEST_F(NodeReportTest, ValueReportsPrintTheirValues) {
  static const CCallContext context(kInputInterfaceId, "ITestInput", "put_Level");
  CCallContextScope pushed(*tree.driver, context);
  CNode& node = *tree.input;
  struct Case {
    const char* name;
    std::function<HRESULT()> report;
    const char* value;
  };
  const Case cases[] = {
      {"Bool", [&] { return node.ReportInvalidBool("m", "p", true); }, "1"},
      {"Bool false", [&] { return node.ReportInvalidBool("m", "p", false); }, "0"},
      {"Short", [&] { return node.ReportInvalidShort("m", "p", -5); }, "-5"},
      {"Long", [&] { return node.ReportInvalidLong("m", "p", -2147483647 - 1); }, "-2147483648"},
      {"Float", [&] { return node.ReportInvalidFloat("m", "p", 0.1f); }, "0.100000001490116"},
      {"Double", [&] { return node.ReportInvalidDouble("m", "p", 1e-7); }, "1e-07"},
      {"String", [&] { return node.ReportInvalidString("m", "p", "abc"); }, "abc"},
      {"Bstr null", [&] { return node.ReportInvalidBstr("m", "p", nullptr); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.report(), 0x80047010);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.description,
              std::string("TorvaneOrx4n: Invalid value '") + c.value + "' for method 'm', parameter 'p'.");
    EXPECT_EQ(error.iid, kInputInterfaceId);
  }
}

// The insertions fill the quoted places of the message in order. Extra text follows the message
// after "\r\n".
TEST_F(NodeReportTest, ReportErrorPassesInsertionsAndExtraText) {
  CNode& node = *tree.driver;
  EXPECT_EQ(node.ReportError(orx::kMsgNullPointer, {"get_Cache", "val"}), 0x80047058);
  EXPECT_EQ(TakeError().description,
            "TorvaneOrx4n: Null pointer passed for method 'get_Cache', parameter 'val'.");
  EXPECT_EQ(node.ReportErrorWithInfo(orx::kMsgResourceUnknown, "Resource descriptor = TCPIP::x::SOCKET."),
            0x80047060);
  EXPECT_EQ(TakeError().description,
            "TorvaneOrx4n: Unknown resource.\r\nResource descriptor = TCPIP::x::SOCKET.");
}

// With no thread error description, no extra line is added and the quoted place stays empty. Once
// a description is set, it becomes the line after "\r\n".
TEST_F(NodeReportTest, IoErrorTakesTheThreadsErrorInformationAsTheExtraLine) {
  CNode& node = *tree.input;
  EXPECT_EQ(node.ReportIoError(), E_TORVANEORX4N_IO_GENERAL);
  EXPECT_EQ(TakeError().description, "TorvaneOrx4n: I/O error: .");

  SetThreadErrorDescription(u"Connection refused");
  EXPECT_EQ(node.ReportIoTimeout(), E_TORVANEORX4N_IO_TIMEOUT);
  const ErrorRecord error = TakeError();
  EXPECT_EQ(error.description, "TorvaneOrx4n: I/O timeout error: .\r\nConnection refused");
  EXPECT_EQ(error.helpFile, "TorvaneOrx4n.chm");
}

// Even without a driver or reporter, the error is still recorded. With no call context to reach,
// the iid is GUID_NULL.
TEST_F(NodeReportTest, ANodeWithoutDriverStillReports) {
  tree.Release();
  EXPECT_EQ(tree.input->GetErrorReporter(), nullptr);
  EXPECT_EQ(tree.input->ReportError(orx::kMsgNotInitialized), 0x8004701D);
  const ErrorRecord error = TakeError();
  EXPECT_EQ(error.description, "TorvaneOrx4n: A connection to the instrument has not been established.");
  EXPECT_EQ(error.iid, GUID_NULL);
}

// Entries are keyed by exact string and by value type, and each node keeps its own cache.
TEST(NodeCache, EntriesAreCreatedInvalidAndKeptPerKeyAndType) {
  TestTree tree;
  CNode& node = *tree.input;
  CCacheEntry<double>* entry = node.GetCacheEntry<double>("ITestInput.Level");
  EXPECT_EQ(node.GetCacheEntry<double>("ITestInput.Level"), entry);
  EXPECT_NE(node.GetCacheEntry<double>("itestinput.level"), entry);  // keys compare exactly
  double value = 7.0;
  // An entry that holds nothing reports false and leaves the output untouched, so it stays at 7.0.
  EXPECT_FALSE(entry->GetValue(&value));
  EXPECT_EQ(value, 7.0);
  entry->Store(2.5);
  EXPECT_TRUE(entry->GetValue(&value));
  EXPECT_EQ(value, 2.5);
  // Invalidate reports whether the entry held a value, so a second call returns false.
  EXPECT_TRUE(entry->Invalidate());
  EXPECT_FALSE(entry->Invalidate());

  auto* range = node.GetCacheEntry<TorvaneOrx4nRangeTypeEnum>("ITestInput.Range");
  range->Store(TorvaneOrx4nRangeTypeHigh);
  // InvalidateCache empties every entry of this node, including those of other types.
  node.InvalidateCache();
  TorvaneOrx4nRangeTypeEnum read = TorvaneOrx4nRangeTypeLow;
  EXPECT_FALSE(range->GetValue(&read));
  EXPECT_EQ(read, TorvaneOrx4nRangeTypeLow);
  EXPECT_EQ(tree.driver->GetCacheSize(), 0u);  // each node has its own cache

  // Asking for a key with a different type throws CHResultException carrying E_UNEXPECTED; the
  // ADD_FAILURE runs only if nothing is thrown.
  try {
    (void)node.GetCacheEntry<int16_t>("ITestInput.Level");
    ADD_FAILURE() << "a key asked with another type must throw";
  } catch (const orx::CHResultException& e) {
    EXPECT_EQ(e.Result(), E_UNEXPECTED);
  }
}

// The words accepted depend on the property in the current call context. get_LastState takes ON,
// OFF or 1, trims the surrounding whitespace and respects case. get_LastBehavior takes 1 but not
// ON or +1. On no match, the result is false and the sentinel 5 is left in place.
TEST(NodeEnums, ParseBoolResponseUsesTheTableOfThePropertyNowExecuting) {
  TestTree tree;
  static const CCallContext lastState(kInputInterfaceId, "ITorvaneOrx4nProgram", "get_LastState");
  static const CCallContext lastBehavior(kInputInterfaceId, "ITorvaneOrx4nProgram", "get_LastBehavior");
  struct Case {
    const CCallContext* context;
    const char* reply;
    bool matches;
    VARIANT_BOOL value;
  };
  const Case cases[] = {
      {&lastState, "ON", true, VARIANT_TRUE},
      {&lastState, " OFF\r\n", true, VARIANT_FALSE},
      {&lastState, "1", true, VARIANT_TRUE},
      {&lastState, "on", false, 5},
      {&lastBehavior, "1\n", true, VARIANT_TRUE},
      {&lastBehavior, "ON", false, 5},
      {&lastBehavior, "+1", false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context->GetKey() + " " + c.reply);
    // The scope pops at the end of each iteration, so every case runs with only its own context.
    CCallContextScope pushed(*tree.driver, *c.context);
    VARIANT_BOOL value = 5;
    EXPECT_EQ(tree.input->ParseBoolResponse(c.reply, &value), c.matches);
    EXPECT_EQ(value, c.value);
  }
  VARIANT_BOOL value = 5;
  // With no call in progress there is no table to use, so the parse throws.
  EXPECT_THROW((void)tree.driver->ParseBoolResponse("1", &value),
               orx::CHResultException);  // no call in progress
}

}  // namespace
