// The inputs collection of the driver (ITorvaneOrx4nInputs) and the child
// getters of ITorvaneOrx4n: which names find the input, what the collection
// answers before, during and after a session, and the faces the getters hand
// out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "include/TorvaneOrx4n.h"
#include "input/InputFixture.h"
#include "platform/com/Bstr.h"
#include "support/HResults.h"
#include "support/RowCheck.h"

namespace {

using com::ComPtr;
using inputtest::Identity;
using inputtest::References;
using orxtest::FailsWith;
using orxtest::HexHr;
using ::testing::IsEmpty;

using orxtest::kInvalidValue;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;
using orxtest::kUnknownName;
constexpr const char* kNotInitializedText =
    "TorvaneOrx4n: A connection to the instrument has not been established.";
constexpr const char* kUnknownNameText = "TorvaneOrx4n: Unknown physical repeated capability selector.";

// A configuration-store session "Bench" with two virtual names of the input.
constexpr const char* kStore = R"(<IviConfigurationStore><DriverSessions>
  <DriverSession name="Bench" simulate="true"><VirtualNames>
    <VirtualName name="Load" mapTo="Input1"/>
    <VirtualName name="Main" mapTo="Input!!Input1"/>
  </VirtualNames></DriverSession>
</DriverSessions></IviConfigurationStore>)";

// The rows hold what the compiler cannot check.
TEST(InputsRows, EveryRowHolds) {
  const orx::RowTable tables[] = {orx::inputs::kRowTable};
  EXPECT_THAT(orx::CheckRowTables(tables), IsEmpty());
}

// The driver builds its inputs with the input layer, as the module has it.
class InputsTest : public inputtest::InputFixture {
 protected:
  ComPtr<ITorvaneOrx4nInputs> Inputs() {
    ComPtr<ITorvaneOrx4nInputs> inputs;
    EXPECT_EQ(driver->get_Inputs(inputs.ReleaseAndGetAddressOf()), S_OK);
    return inputs;
  }
  // get_Item with a name (its whole length, zeros included), or with a null BSTR.
  HRESULT Item(const std::u16string& name, ComPtr<ITorvaneOrx4nInput>& input) {
    const com::Bstr text(SysAllocStringLen(name.data(), static_cast<UINT>(name.size())));
    return Inputs()->get_Item(text.Get(), input.ReleaseAndGetAddressOf());
  }
  HRESULT Item(const char16_t* name, ComPtr<ITorvaneOrx4nInput>& input) {
    if (!name) return Inputs()->get_Item(nullptr, input.ReleaseAndGetAddressOf());
    return Item(std::u16string(name), input);
  }
};

TEST_F(InputsTest, TheDriverHasOneInputNamedInput1) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  int32_t count = 0;
  EXPECT_EQ(Inputs()->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  com::Bstr name;
  EXPECT_EQ(Inputs()->get_Name(1, name.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(name.ToUtf8(), "Input1");
}

// Every way of naming the input gives the one object, with one reference more
// each time.
TEST_F(InputsTest, EveryNameOfTheInputGivesTheSameObject) {
  store.Write(kStore);
  ASSERT_EQ(Initialize("Bench", false, false, ""), S_OK);
  ComPtr<ITorvaneOrx4nInput> first;
  ASSERT_EQ(Item(u"Input1", first), S_OK);
  const struct {
    const char* what;
    const char16_t* name;
  } cases[] = {
      {"the empty name", u""},
      {"a null name", nullptr},
      {"blanks only", u" \t "},
      {"the instance name", u"Input1"},
      {"lower case", u"input1"},
      {"upper case", u"INPUT1"},
      {"blanks around", u"  Input1\t"},
      {"every kind of white space around", u"\r\n\v\f Input1 \n"},
      {"the repeated capability and the instance", u"Input!!Input1"},
      {"a virtual name", u"Load"},
      {"a virtual name in another case, with blanks", u" lOAD\t"},
      {"a virtual name of the repeated capability and the instance", u"Main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ULONG before = References(first.Get());
    ComPtr<ITorvaneOrx4nInput> input;
    ASSERT_EQ(HexHr(Item(c.name, input)), HexHr(S_OK));
    EXPECT_EQ(input.Get(), first.Get());
    EXPECT_EQ(References(first.Get()), before + 1);
  }
}

TEST_F(InputsTest, ANameThatIsNoInputIsAnUnknownSelector) {
  store.Write(kStore);
  ASSERT_EQ(Initialize("Bench", false, false, ""), S_OK);
  const struct {
    const char* what;
    std::u16string name;
    const char* shown;  // as the text quotes it
  } cases[] = {
      {"another input", u"Input2", "'Input2'"},
      {"a blank inside the name", u"Input 1", "'Input 1'"},
      {"a longer name", u"Input11", "'Input11'"},
      {"another instance of the repeated capability", u"Input!!Input2", "'Input!!Input2'"},
      {"the separator alone", u"!!", "'!!'"},
      {"the repeated capability name", u"Input", "'Input'"},
      {"a zero inside the name", std::u16string(u"Input1\0x", 8), "'Input1\\x00x'"},
      {"a virtual name with a blank inside", u"Lo ad", "'Lo ad'"},
      {"a name of a million characters", std::u16string(1000000, u'I'),
       "'IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII...'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<ITorvaneOrx4nInput> input;
    EXPECT_THAT(Item(c.name, input),
                FailsWith(kUnknownName, std::string(kUnknownNameText) + "\r\nThe driver has no input named " +
                                            c.shown + "; it has Input1."));
    EXPECT_EQ(input.Get(), nullptr);
  }
}

TEST_F(InputsTest, AnIndexOutsideTheCollectionIsAnInvalidValue) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  const struct {
    int32_t index;
    const char* text;
  } cases[] = {
      {0, "0"}, {2, "2"}, {-1, "-1"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    BSTR name = nullptr;
    EXPECT_THAT(Inputs()->get_Name(c.index, &name),
                FailsWith(kInvalidValue, std::string("TorvaneOrx4n: Invalid value '") + c.text +
                                             "' for method 'get_Name', parameter 'Index'."));
    EXPECT_EQ(name, nullptr);
  }
}

// Before Initialize and after Close the collection has no inputs to give,
// while its face is there all along.
TEST_F(InputsTest, TheCollectionAnswersOnlyWhileTheDriverIsInitialised) {
  for (const char* when : {"before Initialize", "after Close"}) {
    SCOPED_TRACE(when);
    ComPtr<ITorvaneOrx4nInputs> inputs = Inputs();
    ASSERT_NE(inputs.Get(), nullptr);
    int32_t count = 7;
    BSTR name = nullptr;
    ComPtr<ITorvaneOrx4nInput> input;
    EXPECT_THAT(inputs->get_Count(&count), FailsWith(kNotInitialized, kNotInitializedText));
    EXPECT_THAT(inputs->get_Count(nullptr), FailsWith(kNotInitialized, kNotInitializedText));
    EXPECT_THAT(inputs->get_Name(1, &name), FailsWith(kNotInitialized, kNotInitializedText));
    EXPECT_THAT(Item(u"Input1", input), FailsWith(kNotInitialized, kNotInitializedText));
    EXPECT_EQ(count, 7);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(input.Get(), nullptr);
    ASSERT_EQ(InitializeSimulated(), S_OK);
    ASSERT_EQ(driver->Close(), S_OK);
  }
}

TEST_F(InputsTest, ANullValueIsRefusedByEveryMember) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  ComPtr<ITorvaneOrx4nInputs> inputs = Inputs();
  const com::Bstr name = com::Bstr::FromUtf8("Input1");
  const struct {
    const char* member;
    HRESULT hr;
  } cases[] = {
      {"get_System", driver->get_System(nullptr)},
      {"get_Inputs", driver->get_Inputs(nullptr)},
      {"get_Data", driver->get_Data(nullptr)},
      {"get_Protection", driver->get_Protection(nullptr)},
      {"get_Sense", driver->get_Sense(nullptr)},
      {"get_Trigger", driver->get_Trigger(nullptr)},
      {"get_Count", inputs->get_Count(nullptr)},
      {"get_Name", inputs->get_Name(1, nullptr)},
      {"get_Item", inputs->get_Item(name.Get(), nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(HexHr(c.hr), HexHr(kNullPointer));
  }
  // The text names the member and the value.
  EXPECT_THAT(
      inputs->get_Item(name.Get(), nullptr),
      FailsWith(kNullPointer, "TorvaneOrx4n: Null pointer passed for method 'get_Item', parameter 'val'."));
}

// The six child getters of ITorvaneOrx4n hand out faces of the driver
// object itself, before Initialize too, each with a reference of its own.
TEST_F(InputsTest, TheChildGettersHandOutFacesOfTheDriver) {
  const void* identity = Identity(driver);
  auto check = [&](const char* member, IUnknown* face, REFIID iid) {
    SCOPED_TRACE(member);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(Identity(face), identity);
    void* mapped = nullptr;
    ASSERT_EQ(driver->QueryInterface(iid, &mapped), S_OK);
    static_cast<IUnknown*>(mapped)->Release();
    EXPECT_EQ(static_cast<void*>(face), mapped);
  };
  ComPtr<ITorvaneOrx4nSystem> system;
  ComPtr<ITorvaneOrx4nInputs> inputs;
  ComPtr<ITorvaneOrx4nData> data;
  ComPtr<ITorvaneOrx4nProtection> protection;
  ComPtr<ITorvaneOrx4nSense> sense;
  ComPtr<ITorvaneOrx4nTrigger> trigger;
  const ULONG before = References(driver);
  ASSERT_EQ(driver->get_System(system.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(driver->get_Inputs(inputs.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(driver->get_Data(data.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(driver->get_Protection(protection.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(driver->get_Sense(sense.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(driver->get_Trigger(trigger.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(References(driver), before + 6);
  check("get_System", system.Get(), ITorvaneOrx4nSystem::kIid);
  check("get_Inputs", inputs.Get(), ITorvaneOrx4nInputs::kIid);
  check("get_Data", data.Get(), ITorvaneOrx4nData::kIid);
  check("get_Protection", protection.Get(), ITorvaneOrx4nProtection::kIid);
  check("get_Sense", sense.Get(), ITorvaneOrx4nSense::kIid);
  check("get_Trigger", trigger.Get(), ITorvaneOrx4nTrigger::kIid);
}

// A driver layer without the input layer builds no collection: the
// collection has nothing to look in, and says so without error information.
TEST_F(InputsTest, WithoutTheInputLayerTheCollectionIsUnexpected) {
  orx::SetInputFactory(nullptr);
  ASSERT_EQ(InitializeSimulated(), S_OK);
  int32_t count = 7;
  BSTR name = nullptr;
  ComPtr<ITorvaneOrx4nInput> input;
  EXPECT_EQ(HexHr(Inputs()->get_Count(&count)), HexHr(E_UNEXPECTED));
  EXPECT_EQ(HexHr(Inputs()->get_Name(1, &name)), HexHr(E_UNEXPECTED));
  EXPECT_EQ(HexHr(Item(u"", input)), HexHr(E_UNEXPECTED));
  EXPECT_FALSE(orxtest::TakeError().present);
  EXPECT_EQ(count, 0);  // the value is cleared before the hook runs
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(input.Get(), nullptr);
}

// Each Initialize makes its inputs afresh: an input of an earlier session is
// not the one the collection gives now.
TEST_F(InputsTest, EachSessionHasInputsOfItsOwn) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  ComPtr<ITorvaneOrx4nInput> earlier;
  ASSERT_EQ(Item(u"", earlier), S_OK);
  ASSERT_EQ(driver->Close(), S_OK);
  ASSERT_EQ(InitializeSimulated(), S_OK);
  ComPtr<ITorvaneOrx4nInput> now;
  ASSERT_EQ(Item(u"", now), S_OK);
  EXPECT_NE(Identity(now.Get()), Identity(earlier.Get()));
}

// Against the instrument: the collection is the driver's own bookkeeping and
// sends nothing.
TEST_F(InputsTest, TheCollectionSendsNothingToTheInstrument) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ForgetTranscript();
  int32_t count = 0;
  com::Bstr name;
  ComPtr<ITorvaneOrx4nInput> input;
  EXPECT_EQ(Inputs()->get_Count(&count), S_OK);
  EXPECT_EQ(Inputs()->get_Name(1, name.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Item(u"input1", input), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(name.ToUtf8(), "Input1");
  EXPECT_NE(input.Get(), nullptr);
  EXPECT_THAT(Received(), IsEmpty());
}

}  // namespace
