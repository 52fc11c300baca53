/*
 * Checks CDriver's root members on a TestDriver created with an ITestRoot reference that the
 * fixture holds. It covers the operation-flag defaults, identity strings and null-pointer errors.
 * It also covers the option getters and setters, with their effects on the fake session and the
 * cache tree, and the unsupported interchange members. Further tests cover coercion records, name
 * and option lookups, conversion of initial settings, and the call-context stack. A last test
 * checks the model table. TearDown takes any error left by a failing call, so none carries into
 * the next test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "TestNodes.h"
#include "framework/node/Driver.h"
#include "framework/node/ModelTable.h"
#include "support/Matchers.h"

namespace {

using namespace orxtest;
using ::testing::ElementsAre;

class DriverTest : public ::testing::Test {
 protected:
  // Create fills the raw driver pointer, and rootRef holds the reference it returns for the length
  // of the test.
  void SetUp() override { rootRef = Create<TestDriver, ITestRoot>(&driver); }
  void TearDown() override { (void)TakeError(); }

  // Calls a BSTR getter through a member pointer, expects S_OK and returns the text as UTF-8,
  // giving "" when nothing was set.
  std::string String(HRESULT (CDriver::*get)(BSTR*)) {
    com::Bstr value;
    EXPECT_EQ((driver->*get)(value.ReleaseAndGetAddressOf()), S_OK);
    return value.ToUtf8();
  }

  TestDriver* driver = nullptr;
  com::ComPtr<ITestRoot> rootRef;
};

// Only cache and rangeCheck are on after construction. The driver is not initialized, and the
// saved simulate flag is off.
TEST_F(DriverTest, FlagsHoldTheirDefaultsFromConstruction) {
  const COperationFlags& flags = driver->GetOperationFlags();
  EXPECT_TRUE(flags.cache);
  EXPECT_FALSE(flags.interchangeCheck);
  EXPECT_FALSE(flags.queryInstrumentStatus);
  EXPECT_TRUE(flags.rangeCheck);
  EXPECT_FALSE(flags.recordCoercions);
  EXPECT_FALSE(flags.simulate);
  EXPECT_FALSE(driver->GetSavedOperationFlags().simulate);
  EXPECT_FALSE(driver->IsInitialized());
  EXPECT_EQ(driver->GetIdentity().resetTimeout, 2000);
  EXPECT_EQ(driver->GetIdentity().prefix, "tvorx4n");
}

TEST_F(DriverTest, IdentityMembers) {
  struct Case {
    const char* name;
    HRESULT (CDriver::*get)(BSTR*);
    const char* value;
  };
  // The names, descriptor, setup and instrument strings are all empty before any initialization
  // sets them.
  const Case cases[] = {
      {"Description", &CDriver::get_Description, "IVI Driver for TorvaneOrx4n [Compiled for 64-bit.]"},
      {"Revision", &CDriver::get_Revision, "1.3.4.0"},
      {"Vendor", &CDriver::get_Vendor, "Torvane"},
      {"GroupCapabilities", &CDriver::get_GroupCapabilities, ""},
      {"Identifier", &CDriver::get_Identifier, "TorvaneOrx4n"},
      {"SupportedInstrumentModels", &CDriver::get_SupportedInstrumentModels,
       "ORX130N,ORX270N,ORX880N,ORX9100NR,ORX14000NR,ORX650NT,ORX1300NT,ORX2600NT,ORX9100NT,ORX14000NT"},
      {"LogicalName", &CDriver::get_LogicalName, ""},
      {"IoResourceDescriptor", &CDriver::get_IoResourceDescriptor, ""},
      {"DriverSetup", &CDriver::get_DriverSetup, ""},
      {"InstrumentModel", &CDriver::get_InstrumentModel, ""},
      {"InstrumentFirmwareRevision", &CDriver::get_InstrumentFirmwareRevision, ""},
      {"InstrumentManufacturer", &CDriver::get_InstrumentManufacturer, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(String(c.get), c.value);
  }
  // Starting at -1 shows that each version getter wrote its 0.
  int32_t version = -1;
  EXPECT_EQ(driver->get_SpecificationMajorVersion(&version), S_OK);
  EXPECT_EQ(version, 0);
  version = -1;
  EXPECT_EQ(driver->get_SpecificationMinorVersion(&version), S_OK);
  EXPECT_EQ(version, 0);
}

// Against an instrument, the stored firmware, manufacturer and model come back. While simulating,
// the firmware is "Sim" followed by the driver revision and the manufacturer is the vendor, but
// the model stays the one set.
TEST_F(DriverTest, InstrumentIdentityWhileSimulatingAndNot) {
  driver->SetFirmware("Maker", "FW 2.0");
  driver->SetModel("ORX880N");
  driver->SetInitialized(true);
  EXPECT_EQ(String(&CDriver::get_InstrumentFirmwareRevision), "FW 2.0");
  EXPECT_EQ(String(&CDriver::get_InstrumentManufacturer), "Maker");
  EXPECT_EQ(String(&CDriver::get_InstrumentModel), "ORX880N");
  driver->SetSimulate(true);
  EXPECT_EQ(String(&CDriver::get_InstrumentFirmwareRevision), "Sim1.3.4.0");
  EXPECT_EQ(String(&CDriver::get_InstrumentManufacturer), "Torvane");
  EXPECT_EQ(String(&CDriver::get_InstrumentModel), "ORX880N");
}

TEST_F(DriverTest, NullOutPointersNameTheMemberAndParameter) {
  struct Case {
    const char* method;
    std::function<HRESULT()> call;
    // Every case names "val" as the parameter except GetNextInterchangeWarning, which overrides it
    // with "pbstrWarning".
    const char* parameter = "val";
  };
  const Case cases[] = {
      {"get_Description", [&] { return driver->get_Description(nullptr); }},
      {"get_Revision", [&] { return driver->get_Revision(nullptr); }},
      {"get_Vendor", [&] { return driver->get_Vendor(nullptr); }},
      {"get_GroupCapabilities", [&] { return driver->get_GroupCapabilities(nullptr); }},
      {"get_Identifier", [&] { return driver->get_Identifier(nullptr); }},
      {"get_InstrumentFirmwareRevision", [&] { return driver->get_InstrumentFirmwareRevision(nullptr); }},
      {"get_InstrumentManufacturer", [&] { return driver->get_InstrumentManufacturer(nullptr); }},
      {"get_InstrumentModel", [&] { return driver->get_InstrumentModel(nullptr); }},
      {"get_SpecificationMajorVersion", [&] { return driver->get_SpecificationMajorVersion(nullptr); }},
      {"get_SpecificationMinorVersion", [&] { return driver->get_SpecificationMinorVersion(nullptr); }},
      {"get_SupportedInstrumentModels", [&] { return driver->get_SupportedInstrumentModels(nullptr); }},
      {"get_LogicalName", [&] { return driver->get_LogicalName(nullptr); }},
      {"get_IoResourceDescriptor", [&] { return driver->get_IoResourceDescriptor(nullptr); }},
      {"get_Cache", [&] { return driver->get_Cache(nullptr); }},
      {"get_InterchangeCheck", [&] { return driver->get_InterchangeCheck(nullptr); }},
      {"get_QueryInstrumentStatus", [&] { return driver->get_QueryInstrumentStatus(nullptr); }},
      {"get_RangeCheck", [&] { return driver->get_RangeCheck(nullptr); }},
      {"get_RecordCoercions", [&] { return driver->get_RecordCoercions(nullptr); }},
      {"get_Simulate", [&] { return driver->get_Simulate(nullptr); }},
      {"get_DriverSetup", [&] { return driver->get_DriverSetup(nullptr); }},
      {"GetNextInterchangeWarning", [&] { return driver->GetNextInterchangeWarning(nullptr); },
       "pbstrWarning"},
      {"GetNextCoercionRecord", [&] { return driver->GetNextCoercionRecord(nullptr); }},
      {"get_NativeCHandle", [&] { return driver->get_NativeCHandle(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Each null out pointer gives the same failure code and a message naming the case's method and
    // parameter.
    EXPECT_THAT(c.call(), FailsWith(static_cast<HRESULT>(0x80047058),
                                    std::string("TorvaneOrx4n: Null pointer passed for method '") + c.method +
                                        "', parameter '" + c.parameter + "'."));
  }
}

TEST_F(DriverTest, OptionGettersAndPlainSetters) {
  struct Case {
    const char* name;
    HRESULT (CDriver::*get)(VARIANT_BOOL*);
    HRESULT (CDriver::*put)(VARIANT_BOOL);
  };
  const Case cases[] = {
      {"Cache", &CDriver::get_Cache, &CDriver::put_Cache},
      {"RangeCheck", &CDriver::get_RangeCheck, &CDriver::put_RangeCheck},
      {"RecordCoercions", &CDriver::get_RecordCoercions, &CDriver::put_RecordCoercions},
      {"Simulate", &CDriver::get_Simulate, &CDriver::put_Simulate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The values 0, 5, VARIANT_FALSE and VARIANT_TRUE are put in turn, so 5 must read back as
    // VARIANT_TRUE.
    for (VARIANT_BOOL put : {VARIANT_BOOL{0}, VARIANT_BOOL{5}, VARIANT_FALSE, VARIANT_TRUE}) {
      EXPECT_EQ((driver->*c.put)(put), S_OK);
      // Starting at 3, a value that is neither boolean, shows that the getter wrote.
      VARIANT_BOOL value = 3;
      EXPECT_EQ((driver->*c.get)(&value), S_OK);
      EXPECT_EQ(value, put != 0 ? VARIANT_TRUE : VARIANT_FALSE);  // any non-zero value is true
    }
  }
}

// Putting false succeeds; putting true is refused with the feature error naming the value, and the
// flag stays off.
TEST_F(DriverTest, InterchangeCheckCannotBeSwitchedOn) {
  EXPECT_EQ(driver->put_InterchangeCheck(VARIANT_FALSE), S_OK);
  EXPECT_THAT(
      driver->put_InterchangeCheck(VARIANT_TRUE),
      FailsWith(static_cast<HRESULT>(0x80047013),
                "TorvaneOrx4n: Does not support this class-compliant feature: Enumeration value "
                "'VARIANT_TRUE' passed as the value for parameter 'val' in method 'put_InterchangeCheck'."));
  EXPECT_FALSE(driver->GetInterchangeCheck());
}

TEST_F(DriverTest, SimulationCannotBeSwitchedOffWhenInitialisedSimulating) {
  // With the saved and current simulate flags both on, switching simulation off is refused and it
  // stays on, though putting true again succeeds.
  driver->SetSavedSimulate(true);
  driver->SetSimulate(true);
  EXPECT_THAT(
      driver->put_Simulate(VARIANT_FALSE),
      FailsWith(static_cast<HRESULT>(0x80047062), "TorvaneOrx4n: The simulation state cannot be changed."));
  EXPECT_TRUE(driver->GetSimulate());
  EXPECT_EQ(driver->put_Simulate(VARIANT_TRUE), S_OK);

  driver->SetSavedSimulate(false);  // initialised against an instrument: on and off again
  EXPECT_EQ(driver->put_Simulate(VARIANT_TRUE), S_OK);
  EXPECT_EQ(driver->put_Simulate(VARIANT_FALSE), S_OK);
}

TEST_F(DriverTest, QueryInstrumentStatusOnClearsTheStatusUnlessSimulating) {
  // Switching status queries on writes "*CLS" as one message with one poll.
  EXPECT_EQ(driver->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
  EXPECT_THAT(driver->session.calls, ElementsAre("WriteString(\"*CLS\",1,-2)"));
  EXPECT_THAT(driver->session.messages, ElementsAre("*CLS"));
  EXPECT_EQ(driver->session.polls, 1);

  driver->session.ClearLog();
  EXPECT_EQ(driver->put_QueryInstrumentStatus(VARIANT_FALSE), S_OK);
  // While simulating, switching status queries on sends nothing, yet the flag is still set.
  driver->SetSimulate(true);
  EXPECT_EQ(driver->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(driver->session.calls.empty());
  EXPECT_TRUE(driver->GetQueryInstrumentStatus());

  driver->SetSimulate(false);
  // When the "*CLS" write fails, its error is what put_QueryInstrumentStatus returns.
  driver->session.FailNext("WriteString", E_TORVANEORX4N_IO_TIMEOUT);
  EXPECT_EQ(driver->put_QueryInstrumentStatus(VARIANT_TRUE), E_TORVANEORX4N_IO_TIMEOUT);
}

// Putting cache on leaves stored entries valid. Putting it off invalidates every entry in the
// tree, including the child input's entry.
TEST_F(DriverTest, CacheOffInvalidatesEveryEntryOfTheTree) {
  TestTree tree;
  TestDriver& root = *tree.driver;
  root.GetCacheEntry<double>("ITestRoot.Level")->Store(1.0);
  tree.input->GetCacheEntry<int32_t>("ITestInput.Count")->Store(3);
  EXPECT_EQ(root.put_Cache(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(root.GetCacheEntry<double>("ITestRoot.Level")->IsValid());
  EXPECT_EQ(root.put_Cache(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(root.GetCacheEntry<double>("ITestRoot.Level")->IsValid());
  EXPECT_FALSE(tree.input->GetCacheEntry<int32_t>("ITestInput.Count")->IsValid());

  // Out of a tree there is nothing to walk.
  driver->GetCacheEntry<double>("ITestRoot.Level")->Store(1.0);
  // The fixture's driver has no child nodes. InvalidateAllAttributes still returns S_OK, but its
  // own stored entry stays valid.
  EXPECT_EQ(driver->InvalidateAllAttributes(), S_OK);
  EXPECT_TRUE(driver->GetCacheEntry<double>("ITestRoot.Level")->IsValid());
}

TEST_F(DriverTest, InterchangeAndCoercionMembers) {
  // Builds the matcher for the method-level unsupported-feature error that names the given method.
  auto notSupported = [](const char* method) {
    return FailsWith(
        static_cast<HRESULT>(0x80047011),
        std::string("TorvaneOrx4n: Does not support this class-compliant feature: method '") + method + "'.");
  };
  EXPECT_THAT(driver->ClearInterchangeWarnings(), notSupported("ClearInterchangeWarnings"));
  EXPECT_THAT(driver->ResetInterchangeCheck(), notSupported("ResetInterchangeCheck"));
  EXPECT_THAT(driver->AttachToExistingCSession(), notSupported("AttachToExistingCSession"));
  // The warning starts pointing at a local buffer, so the null check below shows that the failing
  // call cleared it.
  OLECHAR sentinel[] = u"x";
  BSTR warning = sentinel;
  EXPECT_THAT(driver->GetNextInterchangeWarning(&warning), notSupported("GetNextInterchangeWarning"));
  EXPECT_EQ(warning, nullptr);

  // The handle starts at 5, and the failing getter sets it to 0.
  int32_t handle = 5;
  EXPECT_THAT(
      driver->get_NativeCHandle(&handle),
      FailsWith(
          static_cast<HRESULT>(0x80047012),
          "TorvaneOrx4n: Does not support this class-compliant feature: property 'get_NativeCHandle'."));
  EXPECT_EQ(handle, 0);

  // With the state record empty, the next coercion record is "" whether recording is on or off.
  for (bool record : {false, true}) {
    SCOPED_TRACE(record);
    driver->SetRecordCoercions(record);
    EXPECT_EQ(String(&CDriver::GetNextCoercionRecord), "");
  }
  driver->GetStateRecord()->push_back("first");
  driver->GetStateRecord()->push_back("second");
  // With records present but recording off, nothing is returned. With it on, records come back
  // first in first out, then "" once exhausted.
  driver->SetRecordCoercions(false);
  EXPECT_EQ(String(&CDriver::GetNextCoercionRecord), "");
  driver->SetRecordCoercions(true);
  EXPECT_EQ(String(&CDriver::GetNextCoercionRecord), "first");
  EXPECT_EQ(String(&CDriver::GetNextCoercionRecord), "second");
  EXPECT_EQ(String(&CDriver::GetNextCoercionRecord), "");
}

TEST_F(DriverTest, ConfigurationLookups) {
  driver->InitOptions()["cache"] = "true";
  driver->DriverSetupOptions()["model"] = "ORX270N";
  driver->VirtualNames()["load"] = "Input1";
  driver->VirtualNames()["twice"] = "Outer!!Inner!!Last";
  driver->PhysicalNames()["input1"] = "Load";
  driver->QualifiedNames()["Input!!Input1"] = "MyInput";
  struct Case {
    const char* name;
    std::string value;
    const char* expected;
  };
  // Every lookup runs while the array is built, after all the maps above are filled. Init and
  // setup option names match in any case, and a virtual name maps to its physical name. A mapped
  // value loses the part up to its first "!!". An unmapped name loses the part up to its "!!" or
  // stays as written. The qualified lookup matches only the exact key, and on a miss it falls back
  // to the physical name.
  const Case cases[] = {
      {"init option any case", driver->GetInitOption("CACHE"), "true"},
      {"init option missing", driver->GetInitOption("simulate"), ""},
      {"setup option", driver->GetDriverSetupOption("Model"), "ORX270N"},
      {"physical of virtual", driver->GetPhysicalName("Load"), "Input1"},
      {"physical after first !!", driver->GetPhysicalName("TWICE"), "Inner!!Last"},
      {"unmapped with !!", driver->GetPhysicalName("Rep!!Input2"), "Input2"},
      {"unmapped keeps case", driver->GetPhysicalName("InPut7"), "InPut7"},
      {"virtual of physical", driver->GetVirtualName("INPUT1"), "Load"},
      {"virtual unmapped", driver->GetVirtualName("Input2"), "Input2"},
      {"qualified", driver->GetQualifiedName("Input", "Input1"), "MyInput"},
      {"qualified with case", driver->GetQualifiedName("input", "Input1"), "Input1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, c.expected);
  }
}

TEST_F(DriverTest, InitialSettingsConvertWhenTheyCan) {
  // Fills a fresh Variant through the given function and moves it into the initial settings under
  // that name.
  auto set = [&](const char* name, auto fill) {
    com::Variant value;
    fill(value.Get());
    driver->InitialSettings()[name] = std::move(value);
  };
  set("text", [](VARIANT* v) {
    v->vt = VT_BSTR;
    v->bstrVal = com::BstrFromUtf8("12.5");
  });
  set("count", [](VARIANT* v) {
    v->vt = VT_I4;
    v->lVal = 7;
  });
  set("flag", [](VARIANT* v) {
    v->vt = VT_BOOL;
    v->boolVal = VARIANT_TRUE;
  });
  set("word", [](VARIANT* v) {
    v->vt = VT_BSTR;
    v->bstrVal = com::BstrFromUtf8("abc");
  });

  std::string text;
  // "TEXT" finds the setting stored as "text", so these names match in any case.
  EXPECT_TRUE(driver->GetInitialSettingString("TEXT", &text));
  EXPECT_EQ(text, "12.5");
  text = "kept";
  EXPECT_FALSE(driver->GetInitialSettingString("count", &text));  // not a string
  EXPECT_EQ(text, "kept");

  double real = 0;
  // The string "12.5" converts to the double 12.5.
  EXPECT_TRUE(driver->GetInitialSettingDouble("text", &real));
  EXPECT_EQ(real, 12.5);
  int32_t count = 0;
  EXPECT_TRUE(driver->GetInitialSettingLong("Count", &count));
  EXPECT_EQ(count, 7);
  count = 99;
  // "abc" does not convert to a long. The lookup fails and count keeps 99, as it does for a
  // missing name or a null out pointer.
  EXPECT_FALSE(driver->GetInitialSettingLong("word", &count));
  EXPECT_EQ(count, 99);
  EXPECT_FALSE(driver->GetInitialSettingLong("missing", &count));
  EXPECT_FALSE(driver->GetInitialSettingLong("count", nullptr));
  bool flag = false;
  EXPECT_TRUE(driver->GetInitialSettingBool("flag", &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(driver->GetInitialSettingBool("count", &flag));  // 7 is true
  EXPECT_TRUE(flag);

  // The VARIANT form clears what the out value held.
  com::Variant out;
  out->vt = VT_BSTR;
  out->bstrVal = com::BstrFromUtf8("old");
  // The VT_BSTR "old" held before is replaced by the VT_I4 value 7.
  EXPECT_TRUE(driver->GetInitialSetting("count", out.Get()));
  EXPECT_EQ(out->vt, VT_I4);
  EXPECT_EQ(out->lVal, 7);
  EXPECT_FALSE(driver->GetInitialSetting("count", nullptr));
}

TEST_F(DriverTest, TheCallContextIsTheHeadOfTheStackAndAnEmptyStackThrows) {
  // With no call-context scope active, GetCallContext throws CHResultException with E_FAIL, and
  // ADD_FAILURE is reached only if it returns.
  try {
    (void)driver->GetCallContext();
    ADD_FAILURE() << "no call in progress must throw";
  } catch (const orx::CHResultException& e) {
    EXPECT_EQ(e.Result(), E_FAIL);
  }
  // The contexts are static, so the pointers compared below stay valid. Each scope pushes its
  // context while it lives, and leaving the inner block brings back the outer one.
  static const CCallContext outer(kRootInterfaceId, "ITestRoot", "Initialize");
  static const CCallContext inner(kRootInterfaceId, "ITestRoot", "Reset");
  CCallContextScope first(*driver, outer);
  EXPECT_EQ(driver->GetCallContext(), &outer);
  {
    CCallContextScope second(*driver, inner);
    EXPECT_EQ(driver->GetCallContext(), &inner);
  }
  EXPECT_EQ(driver->GetCallContext(), &outer);
}

TEST(ModelTable, HoldsTheTenModelsInTheirSeries) {
  // GetModelTable gives the same object on every call.
  const CModelTable& table = GetModelTable();
  EXPECT_EQ(&table, &GetModelTable());
  EXPECT_EQ(table.GetModelMap().size(), 10u);
  // The three series sizes 3, 2 and 5 add up to the ten models, and each model in a series maps
  // back to that series.
  const std::pair<const char*, size_t> series[] = {{"4NSeries", 3}, {"4NRSeries", 2}, {"4NTSeries", 5}};
  for (const auto& [name, size] : series) {
    SCOPED_TRACE(name);
    ASSERT_NE(table.ModelsOf(name), nullptr);
    EXPECT_EQ(table.ModelsOf(name)->size(), size);
    for (const auto& [model, itsSeries] : *table.ModelsOf(name)) {
      EXPECT_EQ(itsSeries, name);
      EXPECT_EQ(table.GetModelMap().at(model), name);
    }
  }
  EXPECT_EQ(table.GetSeriesMap().size(), 3u);
  EXPECT_TRUE(table.HasModel("ORX9100NR"));
  // Model lookup is case-sensitive: the lower-case name is not found.
  EXPECT_FALSE(table.HasModel("orx9100nr"));
}

}  // namespace
