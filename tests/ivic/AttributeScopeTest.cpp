// Where the attribute callbacks look for their property: the identities that
// need no session, the constant prefix, the null value pointer (and the
// driver-operation setting that reads before it looks), the selector of the
// per-input attributes and its absence for the driver-wide ones, and how a
// warning or a failure of the property comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DriverSessionFixture.h"
#include "FakeRoot.h"
#include "include/TorvaneOrx4n.h"
#include "include/tvorx4n.h"
#include "ivic/Session.h"
#include "platform/com/Bstr.h"
#include "platform/ivi/IviSession.h"
#include "support/TempRegistry.h"

namespace {

using ivictest::DriverSession;
using ivictest::SessionError;
using ivictest::TakeSessionError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr ViStatus Status(std::uint32_t value) {
  return static_cast<ViStatus>(value);
}
constexpr ViStatus kWarning = Status(0x3FFA0066);  // IVI_WARN_NSUP_RESET, as a property might return it

// A text attribute read into a buffer of 256 bytes.
struct TextRead {
  ViStatus status = VI_SUCCESS;
  std::string text;
};
TextRead GetText(ViSession vi, ViConstString selector, ViAttr id) {
  TextRead read;
  ViChar text[256] = "untouched";
  read.status = tvorx4n_GetAttributeViString(vi, selector, id, static_cast<ViInt32>(sizeof text), text);
  read.text = text;
  return read;
}

// The identity attributes that a driver object answers without a session.
struct IdentityText {
  ViAttr id;
  HRESULT (IIviDriverIdentity::*get)(BSTR*);
};
const IdentityText kWithoutSession[] = {
    {TVORX4N_ATTR_SPECIFIC_DRIVER_VENDOR, &IIviDriverIdentity::get_Vendor},
    {TVORX4N_ATTR_SPECIFIC_DRIVER_DESCRIPTION, &IIviDriverIdentity::get_Description},
    {TVORX4N_ATTR_SPECIFIC_DRIVER_REVISION, &IIviDriverIdentity::get_Revision},
    {TVORX4N_ATTR_SUPPORTED_INSTRUMENT_MODELS, &IIviDriverIdentity::get_SupportedInstrumentModels},
};

using AttributeScope = DriverSession;

// With VI_NULL a new driver object answers the identity it knows without an
// instrument: the same as the session's driver.
TEST_F(AttributeScope, TheIdentityOfTheDriverIsReadWithoutASession) {
  const ViSession vi = OpenSimulated();
  com::ComPtr<IIviDriverIdentity> identity;
  ASSERT_EQ(GetSessionInterface(vi, identity.ReleaseAndGetAddressOf()), VI_SUCCESS);
  for (const IdentityText& t : kWithoutSession) {
    SCOPED_TRACE(t.id);
    com::Bstr expected;
    ASSERT_EQ((identity.Get()->*t.get)(expected.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_FALSE(expected.ToUtf8().empty());
    const TextRead read = GetText(VI_NULL, nullptr, t.id);
    EXPECT_EQ(read.status, VI_SUCCESS);
    EXPECT_EQ(read.text, expected.ToUtf8());
    // The buffer rule: no buffer, the size the text needs.
    EXPECT_EQ(tvorx4n_GetAttributeViString(VI_NULL, "", t.id, 0, nullptr),
              static_cast<ViStatus>(expected.ToUtf8().size() + 1));
  }
  const struct {
    ViAttr id;
    HRESULT (IIviDriverIdentity::*get)(int32_t*);
  } numbers[] = {
      {TVORX4N_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION,
       &IIviDriverIdentity::get_SpecificationMajorVersion},
      {TVORX4N_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION,
       &IIviDriverIdentity::get_SpecificationMinorVersion},
  };
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.id);
    int32_t expected = -1;
    ASSERT_EQ((identity.Get()->*n.get)(&expected), S_OK);
    ViInt32 value = -7;
    EXPECT_EQ(tvorx4n_GetAttributeViInt32(VI_NULL, "", n.id, &value), VI_SUCCESS);
    EXPECT_EQ(value, expected);
    // A null value is refused before a driver object is made.
    EXPECT_EQ(tvorx4n_GetAttributeViInt32(VI_NULL, "", n.id, nullptr), IVI_ERROR_NULL_POINTER);
    const SessionError error = TakeSessionError(VI_NULL);
    EXPECT_EQ(error.code, IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(error.text, "Parameter AttributeValue is VI_NULL.");
  }
}

// GroupCapabilities needs an initialised driver: with VI_NULL the new object
// refuses, and its text is recorded for the thread. The other attributes
// need a session; VI_NULL is no open session.
TEST_F(AttributeScope, WithoutASessionTheRestIsRefused) {
  (void)tvorx4n_ClearError(VI_NULL);
  const TextRead groups = GetText(VI_NULL, "", TVORX4N_ATTR_GROUP_CAPABILITIES);
  EXPECT_EQ(groups.status, IVI_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(groups.text, "untouched");
  const SessionError error = TakeSessionError(VI_NULL);
  EXPECT_EQ(error.code, IVI_ERROR_NOT_INITIALIZED);
  EXPECT_THAT(error.text, StartsWith("TorvaneOrx4n: "));

  for (const ViAttr id : {TVORX4N_ATTR_INSTRUMENT_MODEL, TVORX4N_ATTR_INSTRUMENT_MANUFACTURER,
                          TVORX4N_ATTR_INSTRUMENT_FIRMWARE_REVISION, TVORX4N_ATTR_DRIVER_SETUP,
                          TVORX4N_ATTR_LOGICAL_NAME, TVORX4N_ATTR_IO_RESOURCE_DESCRIPTOR}) {
    SCOPED_TRACE(id);
    const TextRead read = GetText(VI_NULL, "", id);
    EXPECT_EQ(read.status, kIviSessionInvalidHandle);
    EXPECT_EQ(read.text, "untouched");
  }
  ViBoolean flag = 5;
  EXPECT_EQ(tvorx4n_GetAttributeViBoolean(VI_NULL, "", TVORX4N_ATTR_SIMULATE, &flag),
            kIviSessionInvalidHandle);
  EXPECT_EQ(tvorx4n_GetAttributeViBoolean(VI_NULL, "", TVORX4N_ATTR_QUERY_INSTRUMENT_STATUS, &flag),
            kIviSessionInvalidHandle);
  EXPECT_EQ(tvorx4n_SetAttributeViBoolean(VI_NULL, "", TVORX4N_ATTR_CACHE, VI_TRUE),
            kIviSessionInvalidHandle);
  ViInt32 count = 5;
  EXPECT_EQ(tvorx4n_GetAttributeViInt32(VI_NULL, "", TVORX4N_ATTR_INPUTS_COUNT, &count),
            kIviSessionInvalidHandle);
  ViReal64 level = 5;
  EXPECT_EQ(tvorx4n_GetAttributeViReal64(VI_NULL, "", TVORX4N_ATTR_INPUT_VOLTAGE_LEVEL, &level),
            kIviSessionInvalidHandle);
  EXPECT_EQ(flag, 5);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(level, 5);
}

// The prefix reaches no driver object: any handle, open, closed, unknown or
// VI_NULL, by the buffer rule.
TEST_F(AttributeScope, ThePrefixIsTheSameForAnySession) {
  const ViSession open = OpenSimulated();
  ViSession closed = VI_NULL;
  ASSERT_EQ(tvorx4n_InitWithOptions(const_cast<ViChar*>("TCPIP::127.0.0.1::5025::SOCKET"), VI_FALSE, VI_FALSE,
                                    "Simulate=true", &closed),
            VI_SUCCESS);
  ASSERT_EQ(tvorx4n_close(closed), VI_SUCCESS);
  for (const ViSession vi : {open, closed, ViSession{VI_NULL}, ViSession{0xDEAD}}) {
    SCOPED_TRACE(vi);
    for (const ViConstString selector : {"", "[bad", static_cast<const char*>(nullptr)}) {
      const TextRead read = GetText(vi, selector, TVORX4N_ATTR_SPECIFIC_DRIVER_PREFIX);
      EXPECT_EQ(read.status, VI_SUCCESS);
      EXPECT_EQ(read.text, "tvorx4n");
    }
    ViChar small[8] = "xxxxxxx";
    EXPECT_EQ(tvorx4n_GetAttributeViString(vi, "", TVORX4N_ATTR_SPECIFIC_DRIVER_PREFIX, 8, small),
              VI_SUCCESS);
    EXPECT_STREQ(small, "tvorx4n");
    EXPECT_EQ(tvorx4n_GetAttributeViString(vi, "", TVORX4N_ATTR_SPECIFIC_DRIVER_PREFIX, 5, small), 8);
    EXPECT_STREQ(small, "tvor");
    EXPECT_EQ(tvorx4n_GetAttributeViString(vi, "", TVORX4N_ATTR_SPECIFIC_DRIVER_PREFIX, 0, small), 8);
    EXPECT_EQ(tvorx4n_GetAttributeViString(vi, "", TVORX4N_ATTR_SPECIFIC_DRIVER_PREFIX, 8, nullptr), 8);
    EXPECT_STREQ(small, "tvor");
  }
}

// A null value of a numeric or boolean getter is refused first, before the
// session is looked at; QueryInstrumentStatus reads the setting first and
// then gives VI_ERROR with the status's own (empty) text. A text getter has
// no null check: the buffer rule gives the size needed.
TEST_F(AttributeScope, ANullValue) {
  const ViSession vi = OpenOnSimulator();
  ForgetTranscript();
  const struct {
    ViSession vi;
    ViAttr id;
    ViStatus (*get)(ViSession, ViConstString, ViAttr);
  } refused[] = {
      {vi, TVORX4N_ATTR_TRIGGER_ACQUIRE_COUNT,
       [](ViSession s, ViConstString c, ViAttr a) { return tvorx4n_GetAttributeViInt32(s, c, a, nullptr); }},
      {0xDEAD, TVORX4N_ATTR_TRIGGER_ACQUIRE_COUNT,
       [](ViSession s, ViConstString c, ViAttr a) { return tvorx4n_GetAttributeViInt32(s, c, a, nullptr); }},
      {vi, TVORX4N_ATTR_SENSE_APERTURE,
       [](ViSession s, ViConstString c, ViAttr a) { return tvorx4n_GetAttributeViReal64(s, c, a, nullptr); }},
      {vi, TVORX4N_ATTR_INPUT_ENABLED,
       [](ViSession s, ViConstString c, ViAttr a) {
         return tvorx4n_GetAttributeViBoolean(s, c, a, nullptr);
       }},
      {vi, TVORX4N_ATTR_CACHE,
       [](ViSession s, ViConstString c, ViAttr a) {
         return tvorx4n_GetAttributeViBoolean(s, c, a, nullptr);
       }},
      {0xDEAD, TVORX4N_ATTR_INPUT_FUNCTION,
       [](ViSession s, ViConstString c, ViAttr a) { return tvorx4n_GetAttributeViInt32(s, c, a, nullptr); }},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(r.get(r.vi, "Input1", r.id), IVI_ERROR_NULL_POINTER);
    if (r.vi != vi) continue;  // an unknown handle keeps no error
    const SessionError error = TakeSessionError(r.vi);
    EXPECT_EQ(error.code, IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(error.text, "Parameter AttributeValue is VI_NULL.");
  }
  EXPECT_THAT(Received(vi), IsEmpty());

  EXPECT_EQ(tvorx4n_GetAttributeViBoolean(vi, "", TVORX4N_ATTR_QUERY_INSTRUMENT_STATUS, nullptr), VI_ERROR);
  const SessionError error = TakeSessionError(vi);
  EXPECT_EQ(error.code, VI_ERROR);
  EXPECT_EQ(error.text, "");
  EXPECT_EQ(tvorx4n_GetAttributeViBoolean(0xDEAD, "", TVORX4N_ATTR_QUERY_INSTRUMENT_STATUS, nullptr),
            kIviSessionInvalidHandle);

  EXPECT_EQ(tvorx4n_GetAttributeViString(vi, "", TVORX4N_ATTR_INSTRUMENT_MODEL, 64, nullptr),
            static_cast<ViStatus>(sizeof "ORX130N"));
}

// A driver-wide attribute does not look at the selector; a per-input one
// reads the first input named (a range or a name that resolves to none
// refused) and writes each.
TEST_F(AttributeScope, TheSelector) {
  const ViSession vi = OpenOnSimulator();
  for (const ViConstString selector :
       {"", "Input1", static_cast<const char*>(nullptr), "[bad", "Input9", "  "}) {
    SCOPED_TRACE(selector ? selector : "null");
    ForgetTranscript();
    EXPECT_EQ(tvorx4n_SetAttributeViReal64(vi, selector, TVORX4N_ATTR_SENSE_APERTURE, 0.02), VI_SUCCESS);
    ViReal64 aperture = 0;
    EXPECT_EQ(tvorx4n_GetAttributeViReal64(vi, selector, TVORX4N_ATTR_SENSE_APERTURE, &aperture), VI_SUCCESS);
    EXPECT_EQ(aperture, 0.02);
    EXPECT_THAT(Sent(), ElementsAre("SENS:APER 0.02", "SENS:APER?"));
  }

  const struct {
    const char* selector;
    ViStatus read;   // the getter's status
    ViStatus write;  // the setter's status
    std::vector<std::string> sent;
  } cases[] = {
      {"Input1", VI_SUCCESS, VI_SUCCESS, {":VOLT 12", ":VOLT?"}},
      {"input1 ", VI_SUCCESS, VI_SUCCESS, {":VOLT 12", ":VOLT?"}},
      {"Input1-Input1", IVI_ERROR_BADLY_FORMED_SELECTOR, VI_SUCCESS, {":VOLT 12"}},
      {"Input1-Input2", IVI_ERROR_BADLY_FORMED_SELECTOR, Status(0xBFFA0067), {}},
      {"Input2", Status(0xBFFA0067), Status(0xBFFA0067), {}},
      // No instance: nothing to write, and nothing to read (refused).
      {"  ", IVI_ERROR_BADLY_FORMED_SELECTOR, VI_SUCCESS, {}},
      {"[bad", IVI_ERROR_BADLY_FORMED_SELECTOR, IVI_ERROR_BADLY_FORMED_SELECTOR, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    ForgetTranscript();
    EXPECT_EQ(tvorx4n_SetAttributeViReal64(vi, c.selector, TVORX4N_ATTR_INPUT_VOLTAGE_LEVEL, 12), c.write);
    ViReal64 level = -3;
    EXPECT_EQ(tvorx4n_GetAttributeViReal64(vi, c.selector, TVORX4N_ATTR_INPUT_VOLTAGE_LEVEL, &level), c.read);
    EXPECT_EQ(level, c.read == VI_SUCCESS ? 12 : -3);
    if (c.read != VI_SUCCESS) {
      EXPECT_EQ(TakeSessionError(vi).code, c.read);
      // Something that answers, so that a write without a reply has arrived.
      ViReal64 aperture = 0;
      EXPECT_EQ(tvorx4n_GetAttributeViReal64(vi, "", TVORX4N_ATTR_SENSE_APERTURE, &aperture), VI_SUCCESS);
      std::vector<std::string> expected = c.sent;
      expected.push_back("SENS:APER?");
      EXPECT_THAT(Sent(), ::testing::ElementsAreArray(expected));
    } else {
      EXPECT_THAT(Sent(), ::testing::ElementsAreArray(c.sent));
    }
  }
}

// The driver class cannot be made (nothing registered, nothing served): the
// identities without a session give VI_ERROR with its own (empty) text.
TEST(AttributeScopeWithoutDriverClass, ATemporaryDriverThatCannotBeMadeIsVI_ERROR) {
  orxtest::TempRegistry registry;
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  for (const ViAttr id : {TVORX4N_ATTR_SPECIFIC_DRIVER_VENDOR, TVORX4N_ATTR_GROUP_CAPABILITIES}) {
    SCOPED_TRACE(id);
    const TextRead read = GetText(VI_NULL, "", id);
    EXPECT_EQ(read.status, VI_ERROR);
    EXPECT_EQ(read.text, "untouched");
    const SessionError error = TakeSessionError(VI_NULL);
    EXPECT_EQ(error.code, VI_ERROR);
    EXPECT_EQ(error.text, "");
  }
  ViInt32 major = 3;
  EXPECT_EQ(
      tvorx4n_GetAttributeViInt32(VI_NULL, "", TVORX4N_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, &major),
      VI_ERROR);
  EXPECT_EQ(major, 3);
  CoUninitialize();
}

// On a stand-in root whose members return what the test scripts.
using AttributeOutcomes = ivictest::FakeRootFixture;

// A text read with a warning is copied and gives the warning (not the
// copy's result); a failing one leaves the buffer and gives the failure.
TEST_F(AttributeOutcomes, AWarningStillDeliversAndAFailureLeavesTheCallersVariable) {
  Script().outcomes["get_InstrumentFirmwareRevision"] = {static_cast<HRESULT>(0x00047066u), u"a warning"};
  Script().outcomes["get_Revision"] = {static_cast<HRESULT>(0x80044214u), u"TorvaneOrx4n: I/O error."};
  Script().outcomes["get_Enabled Input1"] = {static_cast<HRESULT>(0x00047066u), u"a warning"};
  const ViSession vi = Open();

  ViChar small[4] = "xyz";
  EXPECT_EQ(tvorx4n_GetAttributeViString(vi, "", TVORX4N_ATTR_INSTRUMENT_FIRMWARE_REVISION, 4, small),
            kWarning);
  EXPECT_STREQ(small, "FW ");
  EXPECT_EQ(ivictest::TakeRecordedError(vi).code, kWarning);

  const TextRead revision = GetText(vi, "", TVORX4N_ATTR_SPECIFIC_DRIVER_REVISION);
  EXPECT_EQ(revision.status, Status(0xBFFA4214));
  EXPECT_EQ(revision.text, "untouched");
  const ivictest::RecordedError error = ivictest::TakeRecordedError(vi);
  EXPECT_EQ(error.code, Status(0xBFFA4214));
  EXPECT_EQ(error.text, "TorvaneOrx4n: I/O error.");

  ViBoolean enabled = 7;
  EXPECT_EQ(tvorx4n_GetAttributeViBoolean(vi, "", TVORX4N_ATTR_INPUT_ENABLED, &enabled), kWarning);
  EXPECT_EQ(enabled, VI_TRUE);
}

// A per-input write goes to each input named, in order, and stops after the
// first status other than 0; a read goes to the first only.
TEST_F(AttributeOutcomes, APerInputWriteStopsAtTheFirstStatusOtherThanZero) {
  Script().inputs = {"Input1", "Input2", "Input3"};
  Script().outcomes["put_Enabled Input2"] = {static_cast<HRESULT>(0x00047066u), u"a warning"};
  const ViSession vi = Open();
  EXPECT_EQ(tvorx4n_SetAttributeViBoolean(vi, "Input3,Input2,Input1", TVORX4N_ATTR_INPUT_ENABLED, 2),
            kWarning);
  ViBoolean enabled = 0;
  EXPECT_EQ(tvorx4n_GetAttributeViBoolean(vi, "Input3,Input1", TVORX4N_ATTR_INPUT_ENABLED, &enabled),
            VI_SUCCESS);
  std::vector<std::string> calls = Seen().calls;
  std::erase(calls, "get_Item");
  EXPECT_THAT(calls, ElementsAre("put_Enabled Input3 -1", "put_Enabled Input2 -1", "get_Enabled Input3"));
}

}  // namespace
