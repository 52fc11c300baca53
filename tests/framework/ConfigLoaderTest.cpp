/*
 * Tests LoadConfiguration on a LifeDriver, with and without a configuration store written to a
 * temporary file. A name is looked up as a logical name or a driver session; otherwise it becomes
 * the resource descriptor, and the store's software module supplies settings and physical names.
 * From a session the driver takes the hardware asset's descriptor, the flags (overridden by the
 * option string), the driver setup options, typed initial settings, and virtual names expanded
 * from bounded ranges. The tests also cover failing stores, the reset of state between loads, the
 * flags saved when a step fails, and null arguments to the lower-level loaders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "LifecycleTestSupport.h"
#include "support/HResults.h"
#include "support/Matchers.h"

namespace {

using namespace lifetest;
using orxtest::FailsWith;
using orxtest::TakeError;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using orxtest::kCannotRecover;
using orxtest::kInvalidFileFormat;

// Holds one hardware asset, one software module with a physical name and a module-level model,
// three driver sessions and one logical name. BenchSession sets every flag, a driver setup, two
// virtual names, and a settings structure with one value of each type plus an API reference and a
// nested structure. Bare has no hardware asset, and SimSession simulates with a Boolean settings
// component instead of a structure. The second range of "Ch" has min 5 above max 4, so it names no
// instance.
constexpr char kStore[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<IviConfigurationStore>
  <HardwareAssets>
    <HardwareAsset name="BenchLoad" ioResourceDescriptor="TCPIP0::192.168.1.20::5025::SOCKET"/>
  </HardwareAssets>
  <SoftwareModules>
    <SoftwareModule name="tvorx4n">
      <PhysicalNames>
        <PhysicalName name="Input1" repCapName="Input"/>
      </PhysicalNames>
      <DataComponents>
        <DataComponent name="Configurable Initial Settings" type="Structure">
          <DataComponent name="Model" type="String" value="ORX880N"/>
          <DataComponent name="FromModule" type="Integer" value="7"/>
        </DataComponent>
      </DataComponents>
    </SoftwareModule>
  </SoftwareModules>
  <DriverSessions>
    <DriverSession name="BenchSession" softwareModule="tvorx4n" hardwareAsset="BenchLoad"
                   cache="false" queryInstrStatus="true" rangeCheck="false" recordCoercions="true"
                   driverSetup="Model=ORX270N, TraceName=bench, Custom=1">
      <VirtualNames>
        <VirtualName name="Load" mapTo="Input1"/>
        <VirtualName name="Ch" mapTo="Input">
          <VirtualRange min="1" max="2" startingPhysicalIndex="1"/>
          <VirtualRange min="5" max="4" startingPhysicalIndex="9"/>
        </VirtualName>
      </VirtualNames>
      <DataComponents>
        <DataComponent name="Configurable Initial Settings" type="Structure">
          <DataComponent name=" SafeStart " type="Boolean" value="true"/>
          <DataComponent name="Inputs" type="Integer" value="-3"/>
          <DataComponent name="SettleTime" type="Real" value="0.25"/>
          <DataComponent name="Label" type="String" value=" left "/>
          <DataComponent name="Monitor" type="APIReference" value="Other"/>
          <DataComponent name="Limits" type="Structure">
            <DataComponent name="MaxCurrent" type="Real" value="1"/>
          </DataComponent>
        </DataComponent>
      </DataComponents>
    </DriverSession>
    <DriverSession name="Bare" softwareModule="tvorx4n"/>
    <DriverSession name="SimSession" simulate="true">
      <DataComponents>
        <DataComponent name="Configurable Initial Settings" type="Boolean" value="true"/>
      </DataComponents>
    </DriverSession>
  </DriverSessions>
  <LogicalNames>
    <LogicalName name="MyLoad" session="BenchSession"/>
  </LogicalNames>
</IviConfigurationStore>
)";

// A store holding only a session with the given virtual names.
std::string StoreWithVirtualNames(const std::string& virtualNames) {
  // Wraps the given markup in a store with a single driver session named "S", so each case can be
  // loaded by that name.
  return R"(<IviConfigurationStore><DriverSessions><DriverSession name="S"><VirtualNames>)" + virtualNames +
         R"(</VirtualNames></DriverSession></DriverSessions></IviConfigurationStore>)";
}

class ConfigLoaderTest : public ::testing::Test {
 protected:
  // Create hands back a raw pointer for calling the driver's own methods, while rootRef holds the
  // COM reference that keeps the driver alive for the test.
  void SetUp() override { rootRef = orxtest::Create<LifeDriver, orxtest::ITestRoot>(&driver); }
  void TearDown() override { (void)TakeError(); }

  // The resource and option strings are converted to BSTRs that live until LoadConfiguration
  // returns.
  HRESULT Load(const std::string& name, const std::string& options = "") {
    com::Bstr resource = com::Bstr::FromUtf8(name);
    com::Bstr optionString = com::Bstr::FromUtf8(options);
    return driver->LoadConfiguration(resource.Get(), optionString.Get());
  }

  TempStore store;
  LifeDriver* driver = nullptr;
  com::ComPtr<orxtest::ITestRoot> rootRef;
};

TEST_F(ConfigLoaderTest, WithoutAStoreTheNameIsTheResourceDescriptor) {
  // With no store written, the name matches nothing and is taken as the resource descriptor,
  // leaving the logical name empty.
  ASSERT_EQ(Load("GPIB0::5::INSTR", "Simulate=true, RangeCheck=false"), S_OK);
  EXPECT_EQ(driver->GetResourceDescriptor(), "GPIB0::5::INSTR");
  EXPECT_EQ(driver->LogicalName(), "");
  EXPECT_TRUE(driver->Flags().simulate);
  EXPECT_FALSE(driver->Flags().rangeCheck);
  // Simulating with no model given anywhere leaves the driver on its default model.
  EXPECT_EQ(driver->Model(), "ORX130N");  // simulating without a model
  EXPECT_TRUE(driver->GetSavedOperationFlags().simulate);
  // The option string is kept verbatim, spaces included, and the flags it set are saved as well.
  EXPECT_EQ(driver->OptionString(), "Simulate=true, RangeCheck=false");
}

TEST_F(ConfigLoaderTest, ASessionGivesDescriptorFlagsSetupAndTypedSettings) {
  store.Write(kStore);
  ASSERT_EQ(Load("MyLoad", "RangeCheck=true"), S_OK);
  EXPECT_EQ(driver->LogicalName(), "MyLoad");
  EXPECT_EQ(driver->GetResourceDescriptor(), "TCPIP0::192.168.1.20::5025::SOCKET");
  const COperationFlags& f = driver->Flags();
  EXPECT_FALSE(f.cache);
  EXPECT_TRUE(f.queryInstrumentStatus);
  // The session sets rangeCheck false, but the option string passed to Load sets it true and wins;
  // the saved flags show the same.
  EXPECT_TRUE(f.rangeCheck);  // the option string overrides the session
  EXPECT_TRUE(f.recordCoercions);
  EXPECT_FALSE(f.simulate);
  EXPECT_TRUE(driver->GetSavedOperationFlags().rangeCheck);
  // The driver setup's Model replaces the module's model and its other entries are kept:
  // GetDriverSetupOption finds "Custom" by its lowercase name, and TraceName becomes the trace
  // log's name.
  EXPECT_EQ(driver->Model(), "ORX270N");
  EXPECT_EQ(driver->DriverSetup(), "Model=ORX270N, TraceName=bench, Custom=1");
  EXPECT_EQ(driver->GetDriverSetupOption("custom"), "1");
  EXPECT_EQ(driver->GetTraceLog()->GetTraceName(), "bench");

  struct Setting {
    const char* name;
    VARTYPE vt;
  };
  const Setting settings[] = {
      {"safestart", VT_I2}, {"inputs", VT_I4}, {"settletime", VT_R8}, {"label", VT_BSTR}};
  // Six components sit in the settings structure, but the API reference and the nested structure
  // are dropped, leaving four. Names are stored trimmed and lowercased, so " SafeStart " is found
  // as "safestart".
  ASSERT_EQ(driver->InitialSettings().size(), 4u);  // no API reference, no structure
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(driver->InitialSettings().count(s.name), 1u);
    EXPECT_EQ(driver->InitialSettings().at(s.name)->vt, s.vt);
  }
  // A Boolean is stored as VT_I2 with -1 for true, an Integer as VT_I4, a Real as VT_R8, and a
  // String as VT_BSTR whose spaces are kept.
  EXPECT_EQ(driver->InitialSettings().at("safestart")->iVal, -1);
  EXPECT_EQ(driver->InitialSettings().at("inputs")->lVal, -3);
  EXPECT_EQ(driver->InitialSettings().at("settletime")->dblVal, 0.25);
  std::string label;
  // The typed getters ignore case, so "LABEL" and "SafeStart" find the stored entries.
  EXPECT_TRUE(driver->GetInitialSettingString("LABEL", &label));
  EXPECT_EQ(label, " left ");
  bool safe = false;
  EXPECT_TRUE(driver->GetInitialSettingBool("SafeStart", &safe));
  EXPECT_TRUE(safe);

  // Virtual names: one plain, one range of two; the empty range adds nothing.
  EXPECT_EQ(driver->VirtualNames().size(), 3u);
  // Virtual names are keyed in lower case. The range 1 to 2 starting at physical index 1 maps ch1
  // to Input1 and ch2 to Input2, and PhysicalNames holds the reverse, from the lowercased physical
  // name to "Ch1" or "Ch2".
  EXPECT_EQ(driver->VirtualNames().at("load"), "Input1");
  EXPECT_EQ(driver->VirtualNames().at("ch1"), "Input1");
  EXPECT_EQ(driver->VirtualNames().at("ch2"), "Input2");
  EXPECT_EQ(driver->PhysicalNames().at("input1"), "Ch1");
  EXPECT_EQ(driver->PhysicalNames().at("input2"), "Ch2");
  // QualifiedNames maps each physical name of the module to its repCapName.
  EXPECT_EQ(driver->QualifiedNames().at("Input1"), "Input");
}

TEST_F(ConfigLoaderTest, EachLookupOfTheStore) {
  store.Write(kStore);
  struct Case {
    const char* name;
    HRESULT hr;
    const char* logicalName;
    const char* descriptor;
    const char* model;
  };
  // Bare has no hardware asset, so its descriptor is empty, and without simulation no model is
  // chosen; SimSession simulates and gets the default model. A descriptor and the differently
  // cased "myload" match no name, and both take the module's model.
  const Case cases[] = {
      {"BenchSession", S_OK, "BenchSession", "TCPIP0::192.168.1.20::5025::SOCKET", "ORX270N"},
      {"Bare", S_OK, "Bare", "", ""},  // no hardware asset: no descriptor
      {"SimSession", S_OK, "SimSession", "", "ORX130N"},
      {"TCPIP::10.0.0.1::5025::SOCKET", S_OK, "", "TCPIP::10.0.0.1::5025::SOCKET", "ORX880N"},  // the module
      {"myload", S_OK, "", "myload", "ORX880N"},  // names compare with case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model is cleared before each load, so each case shows only the model its own load chose.
    driver->SetModel("");
    ASSERT_EQ(Load(c.name), c.hr);
    EXPECT_EQ(driver->LogicalName(), c.logicalName);
    EXPECT_EQ(driver->GetResourceDescriptor(), c.descriptor);
    EXPECT_EQ(driver->Model(), c.model);
  }
  // The module path reads the module's settings and physical names.
  ASSERT_EQ(Load("ASRL1::INSTR"), S_OK);
  // A descriptor load reads the module's settings, so "FromModule" is present as "frommodule".
  EXPECT_EQ(driver->InitialSettings().count("frommodule"), 1u);
  EXPECT_EQ(driver->QualifiedNames().at("Input1"), "Input");
}

TEST_F(ConfigLoaderTest, AStoreWithoutSessionOrModuleFails) {
  // An empty store root has no session, no logical name and no software module, so the load fails
  // with kCannotRecover and a message giving the store path, the name asked for, and what to add.
  store.Write("<IviConfigurationStore/>");
  EXPECT_THAT(
      Load("GPIB0::5::INSTR", "Simulate=true"),
      FailsWith(
          kCannotRecover,
          "TorvaneOrx4n: Unrecoverable failure.\r\nSoftware module could not be loaded from the IVI "
          "Configuration Store.\r\nThe store " +
              store.Path() +
              " names no driver session or logical name 'GPIB0::5::INSTR' and has no software module "
              "'tvorx4n': add <SoftwareModule name=\"tvorx4n\"/> to its SoftwareModules, or open one of "
              "its driver sessions or logical names."));
  // The descriptor is set from the name before the failure, but the option string is not
  // processed, so simulate stays off.
  EXPECT_EQ(driver->GetResourceDescriptor(), "GPIB0::5::INSTR");
  EXPECT_FALSE(driver->Flags().simulate);  // the option string was not processed
}

TEST_F(ConfigLoaderTest, ABrokenStoreFailsWithItsFaultInsteadOfBeingIgnored) {
  // An unknown element makes the store invalid, and the error gives the store path and, as ":2"
  // shows, the line of the bogus element.
  store.Write("<IviConfigurationStore>\n  <Bogus/>\n</IviConfigurationStore>\n");
  const HRESULT hr = Load("GPIB0::5::INSTR", "Simulate=true");
  EXPECT_THAT(
      hr, FailsWith(kInvalidFileFormat, StartsWith("TorvaneOrx4n: Invalid file format.\r\n" + store.Path())));
  EXPECT_THAT(com::PeekErrorDescription(), HasSubstr(":2"));
}

TEST_F(ConfigLoaderTest, VirtualRangesAreBounded) {
  struct Case {
    const char* ranges;
    HRESULT hr;
    size_t names;
    const char* line;
  };
  // A range names max - min + 1 instances, and at most 10000 are accepted. So 1 to 10000 passes
  // with 10000 names, 0 to 10000 is 10001 and fails, 3 to 1 names none, and the full int range
  // fails without overflowing. Starting at 2147483647, a second instance would need 2147483648,
  // past the largest int, so that range fails; starting at -5, 2147483646 to 2147483647 maps to -5
  // and -4.
  const Case cases[] = {
      {R"(<VirtualRange min="1" max="10000" startingPhysicalIndex="1"/>)", S_OK, 10000, ""},
      {R"(<VirtualRange min="3" max="1" startingPhysicalIndex="1"/>)", S_OK, 0, ""},
      {R"(<VirtualRange min="0" max="10000" startingPhysicalIndex="1"/>)", kInvalidFileFormat, 0,
       "Virtual name 'Ch': the range 0 to 10000 names more than 10000 instances."},
      {R"(<VirtualRange min="-2147483648" max="2147483647" startingPhysicalIndex="0"/>)", kInvalidFileFormat,
       0, "Virtual name 'Ch': the range -2147483648 to 2147483647 names more than 10000 instances."},
      {R"(<VirtualRange min="1" max="2" startingPhysicalIndex="2147483647"/>)", kInvalidFileFormat, 0,
       "Virtual name 'Ch': the range 1 to 2 starting at physical index 2147483647 goes beyond the largest "
       "index."},
      {R"(<VirtualRange min="2147483646" max="2147483647" startingPhysicalIndex="-5"/>)", S_OK, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ranges);
    store.Write(StoreWithVirtualNames(std::string(R"(<VirtualName name="Ch" mapTo="Input">)") + c.ranges +
                                      "</VirtualName>"));
    const HRESULT hr = Load("S");
    if (c.hr == S_OK) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(driver->VirtualNames().size(), c.names);
    } else {
      EXPECT_THAT(hr, FailsWith(c.hr, "TorvaneOrx4n: Invalid file format.\r\n" + std::string(c.line)));
    }
    (void)TakeError();
  }
  // The last case was loaded last, so its names are still in place: ch2147483647 is its second
  // instance, at index -5 + 1 = -4.
  EXPECT_EQ(driver->VirtualNames().at("ch2147483647"), "Input-4");
  // Many ranges together stay bounded as well.
  std::string many;
  // Eleven ranges of 10000 instances each make 110000 in all: each range passes alone, but the
  // total is over the bound, so the load fails.
  for (int i = 0; i < 11; ++i)
    many += R"(<VirtualRange min=")" + std::to_string(i * 10000) + R"(" max=")" +
            std::to_string(i * 10000 + 9999) + R"(" startingPhysicalIndex="1"/>)";
  store.Write(StoreWithVirtualNames(R"(<VirtualName name="Ch" mapTo="Input">)" + many + "</VirtualName>"));
  EXPECT_EQ(Load("S"), kInvalidFileFormat);
}

TEST_F(ConfigLoaderTest, EachLoadStartsFromEmptyMapsAndDefaultFlags) {
  store.Write(kStore);
  ASSERT_EQ(Load("BenchSession"), S_OK);
  ASSERT_FALSE(driver->QualifiedNames().empty());
  // A stale entry is added by hand to show that the next load clears the map rather than adding to
  // it.
  driver->QualifiedNames()["Stale"] = "Old";
  ASSERT_EQ(Load("Bare", "Simulate=true"), S_OK);
  EXPECT_EQ(driver->QualifiedNames().count("Stale"), 0u);
  EXPECT_TRUE(driver->VirtualNames().empty());
  EXPECT_TRUE(driver->InitialSettings().empty());
  // cache is back on after BenchSession had turned it off, so the flags restart from their
  // defaults on each load.
  EXPECT_TRUE(driver->Flags().cache);
  EXPECT_EQ(driver->GetDriverSetupOption("custom"), "");
  // The model of the earlier load is gone: simulating without one, the
  // driver poses as the default model.
  EXPECT_EQ(driver->Model(), "ORX130N");
}

TEST_F(ConfigLoaderTest, AFailingStepStillSavesTheFlagsAsTheyStood) {
  // RangeCheck=maybe cannot be parsed, so the load fails with the expected HRESULT; Cache and
  // Simulate are still saved as the string set them, and rangeCheck as it stood, true.
  ASSERT_EQ(Load("X", "Cache=false, Simulate=true, RangeCheck=maybe"), static_cast<HRESULT>(0x8004704C));
  EXPECT_FALSE(driver->GetSavedOperationFlags().cache);
  EXPECT_TRUE(driver->GetSavedOperationFlags().simulate);
  EXPECT_TRUE(driver->GetSavedOperationFlags().rangeCheck);
}

TEST_F(ConfigLoaderTest, NullArgumentsOfTheLoaders) {
  // Each loader rejects a null pointer with the same HRESULT; the message gives the value as '0'
  // and names the method and the parameter.
  EXPECT_THAT(driver->LoadDriverConfiguration(nullptr),
              FailsWith(static_cast<HRESULT>(0x80047010),
                        std::string("TorvaneOrx4n: Invalid value '0' for method 'LoadDriverConfiguration', "
                                    "parameter 'pDriverSession'.")));
  // The two overloads of LoadConfigurableInitialSettings are told apart by the cast of nullptr.
  EXPECT_EQ(driver->LoadConfigurableInitialSettings(static_cast<const ivi::SoftwareModule*>(nullptr)),
            static_cast<HRESULT>(0x80047010));
  EXPECT_EQ(driver->LoadConfigurableInitialSettings(static_cast<const ivi::DataComponent*>(nullptr)),
            static_cast<HRESULT>(0x80047010));
}

}  // namespace
