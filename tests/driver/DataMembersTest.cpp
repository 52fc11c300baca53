// The data logger (ITorvaneOrx4nData): the record format set and read back, the values removed,
// the point count and the integrator face, against the instrument simulator over TCP, a scripted
// peer for replies the simulator never gives, and in simulation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "MemberFixture.h"
#include "include/TorvaneOrx4n.h"
#include "platform/com/SafeArray.h"
#include "support/HResults.h"

namespace {

using orxtest::FailsWith;
using orxtest::FailsWithCode;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using orxtest::kInvalidValue;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;
using orxtest::kUnexpectedResponse;
// The text of any call made before Initialize; the last test expects it from get_Point.
constexpr const char* kNotInitializedText =
    "TorvaneOrx4n: A connection to the instrument has not been established.";

// A one-dimensional array of vt with the elements given, starting at lower.
template <class T>
com::SafeArrayPtr MakeArray(VARTYPE vt, const std::vector<T>& values, LONG lower = 0) {
  // The lower bound is the one given, so a test can build the non-zero-based array that the driver
  // must refuse.
  com::SafeArrayPtr array(SafeArrayCreateVector(vt, lower, static_cast<ULONG>(values.size())));
  // An empty array is left as created, with nothing to copy into it.
  if (!values.empty()) {
    com::SafeArrayData data(array.Get());
    // The elements are written as T, so T must match vt (int16_t with VT_I2, double with VT_R8);
    // MakeArray itself does not check the pair.
    std::copy(values.begin(), values.end(), static_cast<T*>(data.Data()));
  }
  return array;
}

// The elements of a one-dimensional, zero-based array of T.
template <class T>
std::vector<T> Elements(SAFEARRAY* array) {
  EXPECT_NE(array, nullptr);
  if (!array) return {};
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  LONG lower = -1;
  LONG upper = -1;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  // Only zero-based results are expected from the driver; the count below then is upper + 1, and
  // an empty array (upper -1) gives no elements.
  EXPECT_EQ(lower, 0);
  com::SafeArrayData data(array);
  const T* first = static_cast<const T*>(data.Data());
  return std::vector<T>(first, first + (upper - lower + 1));
}

std::vector<int32_t> Formats(SAFEARRAY* array) {
  VARTYPE vt = VT_EMPTY;
  // The driver must answer with 32-bit integers; the type is checked before the elements are read
  // as int32_t.
  EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  return Elements<int32_t>(array);
}

class DataMembersTest : public orxtest::MemberFixture {
 protected:
  com::ComPtr<ITorvaneOrx4nData> Data() { return Face<ITorvaneOrx4nData>(); }

  // Sets the record format through the driver.
  void SetFormat(const std::vector<int32_t>& formats) {
    com::SafeArrayPtr array = MakeArray(VT_I4, formats);
    SAFEARRAY* raw = array.Get();
    // As an ASSERT inside a helper, a failure ends only this helper; the test goes on.
    ASSERT_EQ(Data()->SetDataFormat(&raw), S_OK);
  }
  // Logs count records of the current format on the simulator.
  void Log(int32_t count) {
    const auto trigger = Face<ITorvaneOrx4nTrigger>();
    // The count is set before the acquisition starts, so the simulator logs count records of the
    // current format.
    ASSERT_EQ(trigger->put_AcquireCount(count), S_OK);
    ASSERT_EQ(trigger->InitiateAcquire(), S_OK);
  }
};

// --- SetDataFormat and GetDataFormat ---

TEST_F(DataMembersTest, SetDataFormatSendsAKeywordPerElementAtMostSixAndGetDataFormatReadsThemBack) {
  struct Case {
    const char* name;
    std::vector<int32_t> formats;
    std::string sent;
    std::vector<int32_t> readBack;
  };
  // Formats map to keywords by value: 0 CURR, 1 VOLT, 2 POW, 3 ETIM, 4 CAP, 5 ENER. Only the first
  // six elements go out: "seven" drops its last 0, and "nine" drops its four trailing 3s. The
  // read-back is those six.
  const Case cases[] = {
      {"three", {1, 0, 3}, "DATA:FORM VOLT,CURR,ETIM", {1, 0, 3}},
      {"one", {5}, "DATA:FORM ENER", {5}},
      {"six", {5, 4, 3, 2, 1, 0}, "DATA:FORM ENER,CAP,ETIM,POW,VOLT,CURR", {5, 4, 3, 2, 1, 0}},
      {"seven", {0, 1, 2, 3, 4, 5, 0}, "DATA:FORM CURR,VOLT,POW,ETIM,CAP,ENER", {0, 1, 2, 3, 4, 5}},
      {"nine", {2, 4, 1, 5, 0, 3, 3, 3, 3}, "DATA:FORM POW,CAP,VOLT,ENER,CURR,ETIM", {2, 4, 1, 5, 0, 3}},
  };
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetTranscript();
    SetFormat(c.formats);
    // The caller's array, of another length, is replaced by a new one.
    com::SafeArrayPtr formats = MakeArray<int32_t>(VT_I4, {9, 9, 9, 9, 9, 9, 9, 9});
    // Detach hands the array to the driver, which may destroy it; Reset takes ownership of
    // whatever array comes back.
    SAFEARRAY* raw = formats.Detach();
    ASSERT_EQ(Data()->GetDataFormat(&raw), S_OK);
    formats.Reset(raw);
    EXPECT_EQ(Formats(formats.Get()), c.readBack);
    // The set goes out without a leading colon, the query with one.
    EXPECT_THAT(Sent(), ElementsAre(c.sent, ":DATA:FORM?"));
  }
}

// An empty array writes no keyword: the message is the header and its blank.
TEST_F(DataMembersTest, AnEmptyFormatSendsTheHeaderAlone) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ForgetTranscript();
  SetFormat({});
  EXPECT_THAT(SentAtLeast(1), ElementsAre("DATA:FORM "));
}

TEST_F(DataMembersTest, SetDataFormatRefusesAnArrayItCannotSendAndSendsNothing) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ForgetTranscript();
  EXPECT_THAT(
      Data()->SetDataFormat(nullptr),
      FailsWith(kNullPointer,
                "TorvaneOrx4n: Null pointer passed for method 'SetDataFormat', parameter 'DataFromat'."));

  // Two bounds of two elements each, both starting at 0: a 2 by 2 array.
  SAFEARRAYBOUND square[] = {{2, 0}, {2, 0}};
  struct Case {
    const char* name;
    com::SafeArrayPtr array;
  };
  // Each of these is refused with E_INVALIDARG before the record format is formatted: a null
  // array, a non-zero lower bound, the wrong element type, or more than one dimension.
  Case cases[] = {
      {"a null array", com::SafeArrayPtr()},
      {"lower bound 1", MakeArray<int32_t>(VT_I4, {1, 0}, 1)},
      {"16-bit elements", MakeArray<int16_t>(VT_I2, {1, 0})},
      {"real elements", MakeArray<double>(VT_R8, {1, 0})},
      {"two dimensions", com::SafeArrayPtr(SafeArrayCreate(VT_I4, 2, square))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SAFEARRAY* raw = c.array.Get();
    EXPECT_EQ(Data()->SetDataFormat(&raw), E_INVALIDARG);
  }
  // A value without a keyword fails in the formatting, before anything goes out.
  com::SafeArrayPtr unknown = MakeArray<int32_t>(VT_I4, {1, 9});
  SAFEARRAY* raw = unknown.Get();
  EXPECT_THAT(Data()->SetDataFormat(&raw),
              FailsWith(kInvalidValue,
                        "TorvaneOrx4n: Invalid value '9' for method 'SetDataFormat', parameter 'nVal'."));
  // Nothing went out before the query that follows.
  int32_t points = -1;
  ASSERT_EQ(Data()->get_Point(&points), S_OK);
  // Only the point query shows that nothing was sent by the refused calls before it.
  EXPECT_THAT(Sent(), ElementsAre("DATA:POIN?"));
}

TEST_F(DataMembersTest, GetDataFormatChecksTheCallersPointerAndArray) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ForgetTranscript();
  EXPECT_THAT(
      Data()->GetDataFormat(nullptr),
      FailsWith(kNullPointer,
                "TorvaneOrx4n: Null pointer passed for method 'GetDataFormat', parameter 'DataFormat'."));
  com::SafeArrayPtr reals = MakeArray<double>(VT_R8, {1.5});
  SAFEARRAY* raw = reals.Get();
  EXPECT_EQ(Data()->GetDataFormat(&raw), E_INVALIDARG);
  // A refused call leaves the caller's pointer on its own array, and nothing reaches the
  // instrument.
  EXPECT_EQ(raw, reals.Get());
  EXPECT_THAT(Received(), IsEmpty());
  // A null array is filled with the instrument's format.
  SAFEARRAY* filled = nullptr;
  ASSERT_EQ(Data()->GetDataFormat(&filled), S_OK);
  com::SafeArrayPtr owner(filled);
  // The simulator's format after Initialize: current, voltage, power.
  EXPECT_THAT(Formats(filled), ElementsAre(TorvaneOrx4nDataFormatCurrent, TorvaneOrx4nDataFormatVoltage,
                                           TorvaneOrx4nDataFormatPower));
}

// Replies the simulator never gives: more than six keywords, and a word the
// table lacks, which leaves the caller's array as it was.
TEST_F(DataMembersTest, GetDataFormatReadsAtMostSixKeywordsOfTheTable) {
  // The scripted peer answers every query with the reply set below, which lets the test send
  // replies the simulator never gives.
  orxtest::ReplyPeer peer;
  ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
  struct Case {
    const char* reply;
    std::optional<std::vector<int32_t>> formats;  // none: message 23
  };
  // Seven keywords yield the first six. "VOLTAGE" is not a word of the table, and "curr" is not
  // matched in lower case; both fail with message 23.
  const Case cases[] = {
      {"POW,ENER", std::vector<int32_t>{2, 5}},
      {"CURR,VOLT,POW,ETIM,CAP,ENER,CURR", std::vector<int32_t>{0, 1, 2, 3, 4, 5}},
      {"ETIM", std::vector<int32_t>{3}},
      {"CURR,VOLTAGE", std::nullopt},
      {"curr", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    peer.SetReply(c.reply);
    // A one-element array that a refused read must leave as it was.
    com::SafeArrayPtr formats = MakeArray<int32_t>(VT_I4, {4});
    SAFEARRAY* raw = formats.Get();
    if (c.formats) {
      ASSERT_EQ(Data()->GetDataFormat(&raw), S_OK);
      (void)formats.Detach();  // the driver destroyed it
      formats.Reset(raw);
      EXPECT_EQ(Formats(raw), *c.formats);
    } else {
      EXPECT_THAT(Data()->GetDataFormat(&raw),
                  FailsWith(kUnexpectedResponse, ::testing::HasSubstr("Unexpected value")));
      EXPECT_EQ(raw, formats.Get());
      EXPECT_THAT(Formats(raw), ElementsAre(4));
    }
  }
}

// --- Remove and the point count ---

TEST_F(DataMembersTest, RemoveReadsEveryLoggedValueInReplyOrderAndLeavesTheArrayAloneWhenNoneIsLogged) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  // Nothing logged: only the count goes out, the caller's array stays.
  com::SafeArrayPtr kept = MakeArray<double>(VT_R8, {7.5, 8.5});
  SAFEARRAY* raw = kept.Get();
  ForgetTranscript();
  // With a count of 0 only DATA:POIN? goes out; the caller's two elements stay.
  EXPECT_EQ(Data()->Remove(&raw), S_OK);
  EXPECT_EQ(raw, kept.Get());
  EXPECT_THAT(Elements<double>(raw), ElementsAre(7.5, 8.5));
  EXPECT_THAT(Sent(), ElementsAre(":DATA:POIN?"));

  SetFormat({TorvaneOrx4nDataFormatCurrent, TorvaneOrx4nDataFormatVoltage});
  // Three records of two fields each: the count reads 3, and DATA:R? later returns 3 × 2 = 6
  // numbers.
  Log(3);
  int32_t points = 0;
  ASSERT_EQ(Data()->get_Point(&points), S_OK);
  EXPECT_EQ(points, 3);

  ForgetTranscript();
  ASSERT_EQ(Data()->Remove(&raw), S_OK);
  (void)kept.Detach();  // the driver destroyed it
  kept.Reset(raw);
  EXPECT_THAT(Sent(), ElementsAre(":DATA:POIN?", "DATA:R?"));
  // Every number of the reply, in its order.
  std::vector<double> replied;
  const std::string text = LastReply();
  // The reply is parsed with strtod, stepping over each comma, so the array can be compared in the
  // reply's own order.
  for (const char* p = text.c_str(); *p;) {
    char* end = nullptr;
    replied.push_back(std::strtod(p, &end));
    p = *end == ',' ? end + 1 : end;
  }
  ASSERT_EQ(replied.size(), 6u);
  EXPECT_THAT(Elements<double>(raw), ElementsAreArray(replied));

  ASSERT_EQ(Data()->get_Point(&points), S_OK);
  // Remove has emptied the log on the simulator.
  EXPECT_EQ(points, 0);
}

TEST_F(DataMembersTest, RemoveChecksTheCallersPointerAndArray) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ForgetTranscript();
  EXPECT_THAT(
      Data()->Remove(nullptr),
      FailsWith(kNullPointer, "TorvaneOrx4n: Null pointer passed for method 'Remove', parameter 'Data'."));
  com::SafeArrayPtr integers = MakeArray<int32_t>(VT_I4, {1});
  SAFEARRAY* raw = integers.Get();
  // Remove takes an array of reals; an integer array is refused before anything is sent.
  EXPECT_EQ(Data()->Remove(&raw), E_INVALIDARG);
  EXPECT_THAT(Received(), IsEmpty());
}

// --- In simulation and before initialisation ---

TEST_F(DataMembersTest, InSimulationOnlyThePointCountAnswersAndRemoveFailsOnItsCount) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  int32_t points = -1;
  // In simulation the point count answers 0.
  EXPECT_EQ(Data()->get_Point(&points), S_OK);
  EXPECT_EQ(points, 0);

  com::SafeArrayPtr kept = MakeArray<double>(VT_R8, {7.5});
  SAFEARRAY* raw = kept.Get();
  // Remove fails on its count, leaving the caller's array in place; the format calls and the
  // integral calls fail the same way.
  EXPECT_THAT(Data()->Remove(&raw), FailsWithCode(kNotInitialized));
  EXPECT_EQ(raw, kept.Get());
  com::SafeArrayPtr formats = MakeArray<int32_t>(VT_I4, {0});
  SAFEARRAY* rawFormats = formats.Get();
  EXPECT_THAT(Data()->SetDataFormat(&rawFormats), FailsWithCode(kNotInitialized));
  EXPECT_THAT(Data()->GetDataFormat(&rawFormats), FailsWithCode(kNotInitialized));
  EXPECT_EQ(rawFormats, formats.Get());
  const auto integral = Face<ITorvaneOrx4nDataIntegral>();
  EXPECT_THAT(integral->Reset(), FailsWithCode(kNotInitialized));
  EXPECT_THAT(integral->Start(), FailsWithCode(kNotInitialized));
  EXPECT_THAT(integral->Stop(), FailsWithCode(kNotInitialized));
}

TEST_F(DataMembersTest, TheIntegralIsAFaceOfTheSameObjectAlsoBeforeInitialize) {
  // The initialisation check comes before the pointer check, so a null pointer still yields the
  // not-initialised error.
  EXPECT_THAT(Data()->get_Point(nullptr), FailsWith(kNotInitialized, kNotInitializedText));
  // get_Integral hands out the same interface pointer that a query for the integral face gives,
  // with a reference that must be released here.
  const auto check = [&] {
    ITorvaneOrx4nDataIntegral* integral = nullptr;
    ASSERT_EQ(Data()->get_Integral(&integral), S_OK);
    ASSERT_NE(integral, nullptr);
    EXPECT_EQ(integral, Face<ITorvaneOrx4nDataIntegral>().Get());
    integral->Release();
    EXPECT_THAT(Data()->get_Integral(nullptr),
                FailsWith(kNullPointer,
                          "TorvaneOrx4n: Null pointer passed for method 'get_Integral', parameter 'val'."));
  };
  // The check runs both before and after a simulated Initialize, so the face does not depend on
  // the session.
  check();
  ASSERT_EQ(InitializeSimulated(), S_OK);
  check();
}

}  // namespace
