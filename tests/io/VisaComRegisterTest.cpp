// The asynchronous, register-based and shared-memory members of the driver's
// VISA-COM session, against a VISA-COM session that offers IAsyncMessage,
// IRegister and ISharedRegister through a double that records each call as
// text: every address space and data width arrives as its VISA-COM value,
// offsets pass their 32-bit check at 0x7FFFFFFF and fail just above it, the
// checks run in their order with nothing forwarded once one fails, the
// buffer forms copy exactly the elements in both directions, and what
// VISA-COM answers comes back unchanged. The session is a real one on a
// loopback peer; only these three interfaces are replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SplicedVisaSession.h"
#include "VisaComFixture.h"
#include "platform/com/SafeArray.h"
#include "platform/visa/LoopbackPeer.h"
#include "support/HResults.h"
#include "support/Matchers.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using orxtest::kIoError;
using orxtest::kNullPointer;
// Compared against a report's extra text when an offset does not fit VISA-COM's signed 32-bit
// LONG.
constexpr const char* kBadOffset =
    "Address space offset is greater than the 32-bit maximum value supported by VISA-COM.";
constexpr const char* kNo64Bit = "The VISA-COM session does not support 64-bit register-based operations.";

// The elements of a one-dimensional array of unsigned 8-, 16- or 32-bit
// values as text: "ui2[1 2 65535]".
std::string Elements(SAFEARRAY* array) {
  // A null array prints as "null" and an array whose type can't be read as "untyped". The loop
  // stops early if the element data can't be accessed.
  if (!array) return "null";
  VARTYPE vt = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &vt))) return "untyped";
  std::ostringstream out;
  out << (vt == VT_UI1 ? "ui1" : vt == VT_UI2 ? "ui2" : vt == VT_UI4 ? "ui4" : "other") << "[";
  com::SafeArrayData data(array);
  const ULONG n = com::ElementCount(array);
  for (ULONG i = 0; i < n && SUCCEEDED(data.Result()); ++i) {
    if (i) out << " ";
    // Unary plus prints a byte as a number, so 'A' shows as 65 and not as a character.
    if (vt == VT_UI1) out << +static_cast<const uint8_t*>(data.Data())[i];
    if (vt == VT_UI2) out << static_cast<const uint16_t*>(data.Data())[i];
    if (vt == VT_UI4) out << static_cast<const uint32_t*>(data.Data())[i];
  }
  out << "]";
  return out.str();
}

// A new array of vt holding the values.
SAFEARRAY* MakeArray(VARTYPE vt, const std::vector<uint32_t>& values) {
  // A zero-based vector that the caller owns. Each value is truncated to the element width:
  // 0xFFFFFFFF becomes 255 in ui1 and 65535 in ui2.
  SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
  com::SafeArrayData data(array);
  for (size_t i = 0; i < values.size(); ++i) {
    if (vt == VT_UI1) static_cast<uint8_t*>(data.Data())[i] = static_cast<uint8_t>(values[i]);
    if (vt == VT_UI2) static_cast<uint16_t*>(data.Data())[i] = static_cast<uint16_t>(values[i]);
    if (vt == VT_UI4) static_cast<uint32_t*>(data.Data())[i] = values[i];
  }
  return array;
}

// Records every call as "Member arguments" and answers with `result`; the
// reads hand out the values below, MoveIn a new array of `moveIn`.
class RecordingRegisters final
    : public com::Object<RecordingRegisters, IRegister, IAsyncMessage, ISharedRegister> {
 public:
  static constexpr bool kCountsInModule = false;

  // Reads record space and offset, then write the prepared answer only when `result` succeeds.
  HRESULT In8(SHORT space, LONG offset, BYTE* value) override {
    return Read("In8", space, offset, value, in8);
  }
  HRESULT In16(SHORT space, LONG offset, SHORT* value) override {
    return Read("In16", space, offset, value, in16);
  }
  HRESULT In32(SHORT space, LONG offset, LONG* value) override {
    return Read("In32", space, offset, value, in32);
  }
  HRESULT Out8(SHORT space, LONG offset, BYTE value) override {
    // Unary plus makes the BYTE print as a number: 0xC1 is recorded as 193.
    return Record("Out8", space, offset, +value);
  }
  HRESULT Out16(SHORT space, LONG offset, SHORT value) override {
    // SHORT and LONG print signed, so a program 0xFFFE is recorded as -2 and 0xFFFFFFFD as -3.
    return Record("Out16", space, offset, value);
  }
  HRESULT Out32(SHORT space, LONG offset, LONG value) override {
    return Record("Out32", space, offset, value);
  }
  HRESULT MoveIn8(SHORT space, LONG offset, LONG count, SAFEARRAY** buffer) override {
    return MoveIn("MoveIn8", VT_UI1, space, offset, count, buffer);
  }
  HRESULT MoveIn16(SHORT space, LONG offset, LONG count, SAFEARRAY** buffer) override {
    return MoveIn("MoveIn16", VT_UI2, space, offset, count, buffer);
  }
  HRESULT MoveIn32(SHORT space, LONG offset, LONG count, SAFEARRAY** buffer) override {
    return MoveIn("MoveIn32", VT_UI4, space, offset, count, buffer);
  }
  HRESULT MoveOut8(SHORT space, LONG offset, LONG count, SAFEARRAY** buffer) override {
    // The out-moves record the count and the array's contents as text, which shows what the
    // session built from a buffer.
    return Record("MoveOut8", space, offset, count, Elements(*buffer));
  }
  HRESULT MoveOut16(SHORT space, LONG offset, LONG count, SAFEARRAY** buffer) override {
    return Record("MoveOut16", space, offset, count, Elements(*buffer));
  }
  HRESULT MoveOut32(SHORT space, LONG offset, LONG count, SAFEARRAY** buffer) override {
    return Record("MoveOut32", space, offset, count, Elements(*buffer));
  }
  HRESULT Move(SHORT fromSpace, LONG fromOffset, DataWidth fromWidth, SHORT toSpace, LONG toOffset,
               DataWidth toWidth, LONG count) override {
    // Unary plus prints each DataWidth as its number.
    return Record("Move", fromSpace, fromOffset, +fromWidth, toSpace, toOffset, +toWidth, count);
  }
  // Both big-endian getters answer `flag`, and both increment getters answer in32 (-3), so tests
  // expect these same values from either side.
  HRESULT get_SourceBigEndian(VARIANT_BOOL* value) override {
    return Get("get_SourceBigEndian", value, flag);
  }
  HRESULT put_SourceBigEndian(VARIANT_BOOL value) override { return Record("put_SourceBigEndian", value); }
  HRESULT get_DestinationBigEndian(VARIANT_BOOL* value) override {
    return Get("get_DestinationBigEndian", value, flag);
  }
  HRESULT put_DestinationBigEndian(VARIANT_BOOL value) override {
    return Record("put_DestinationBigEndian", value);
  }
  HRESULT get_SourceIncrement(LONG* value) override { return Get("get_SourceIncrement", value, in32); }
  HRESULT put_SourceIncrement(LONG value) override { return Record("put_SourceIncrement", value); }
  HRESULT get_DestinationIncrement(LONG* value) override {
    return Get("get_DestinationIncrement", value, in32);
  }
  HRESULT put_DestinationIncrement(LONG value) override { return Record("put_DestinationIncrement", value); }

  // Only the count is recorded; the job id comes from jobId.
  HRESULT ReadAsync(LONG count, LONG* job) override { return Get("ReadAsync", job, jobId, count); }
  HRESULT WriteAsync(SAFEARRAY** buffer, LONG count, LONG* job) override {
    return Get("WriteAsync", job, jobId, Elements(*buffer), count);
  }

  // Answers `allocated` as the offset, after recording the requested size.
  HRESULT AllocateMemory(LONG size, LONG* offset) override {
    return Get("AllocateMemory", offset, allocated, size);
  }
  HRESULT FreeMemory(LONG offset) override { return Record("FreeMemory", offset); }

  std::vector<std::string> calls;
  HRESULT result = S_OK;
  BYTE in8 = 0xAB;
  SHORT in16 = -2;
  LONG in32 = -3;
  VARIANT_BOOL flag = 1;  // true, though not VARIANT_TRUE
  LONG jobId = 77;
  // Negative so the test can show sign extension: the LONG 0xFFFFFFF0 reaches the program as
  // 0xFFFFFFFFFFFFFFF0.
  LONG allocated = -16;
  // Three values, whatever count is asked for; 0xFFFFFFFF shows the truncation to each width.
  std::vector<uint32_t> moveIn = {1, 2, 0xFFFFFFFF};

 private:
  // The fold expression writes each argument after a space, giving text such as "Move 1 16 1 9
  // 2147483647 4 5".
  template <class... A>
  HRESULT Record(const char* member, const A&... args) {
    std::ostringstream out;
    out << member;
    ((out << " " << args), ...);
    calls.push_back(out.str());
    return result;
  }
  // Writing only on SUCCEEDED means a warning still delivers the answer and a failure leaves the
  // caller's value, which the answer test checks.
  template <class T, class... A>
  HRESULT Read(const char* member, SHORT space, LONG offset, T* value, T answer) {
    const HRESULT hr = Record(member, space, offset);
    if (SUCCEEDED(hr)) *value = answer;
    return hr;
  }
  template <class T, class... A>
  HRESULT Get(const char* member, T* value, T answer, const A&... args) {
    const HRESULT hr = Record(member, args...);
    if (SUCCEEDED(hr)) *value = answer;
    return hr;
  }
  // Each successful call creates a new array of three elements, ignoring count; the session must
  // copy only count elements into a buffer.
  HRESULT MoveIn(const char* member, VARTYPE vt, SHORT space, LONG offset, LONG count, SAFEARRAY** buffer) {
    const HRESULT hr = Record(member, space, offset, count);
    if (SUCCEEDED(hr)) *buffer = MakeArray(vt, moveIn);
    return hr;
  }
};

class VisaComRegisterTest : public orxtest::VisaComFixture {
 protected:
  void SetUp() override {
    VisaComFixture::SetUp();  // this library's VISA-COM classes are registered by now
    ASSERT_EQ(com::CreateInstance<RecordingRegisters>(m_held.ReleaseAndGetAddressOf()), S_OK);
    // Raw pointer to the same object m_held keeps alive, so tests can reach calls and result
    // without going through the interface.
    m_registers = static_cast<RecordingRegisters*>(m_held.Get());
    // One object answers all three interfaces.
    m_splice = std::make_unique<orxtest::SplicingRegistration>(
        m_held.Get(), std::vector<IID>{IID_IRegister, IID_IAsyncMessage, IID_ISharedRegister});
    ASSERT_EQ(Open(m_peer.Resource()), S_OK);
    ASSERT_TRUE(m_peer.Accept());
  }
  void TearDown() override {
    VisaComFixture::TearDown();
    m_splice.reset();
  }
  std::vector<std::string>& Calls() { return m_registers->calls; }
  // Raw casts let tests pass values that no enumerator names, such as 12, -1 or width 3.
  static VisaAddressSpace Space(int32_t value) { return static_cast<VisaAddressSpace>(value); }
  static VisaDataWidth Width(int32_t value) { return static_cast<VisaDataWidth>(value); }

  visa::test::LoopbackPeer m_peer;
  com::ComPtr<IRegister> m_held;
  RecordingRegisters* m_registers = nullptr;
  std::unique_ptr<orxtest::SplicingRegistration> m_splice;
};

// Every address space, as each single-value member sends it.
TEST_F(VisaComRegisterTest, EachAddressSpaceArrivesAsItsVisaValue) {
  // Indexed by program address space: 0 arrives as 1, 4 as 10 and 11 as 9. Space 12 and above are
  // refused, as the checks test shows.
  const int32_t visa[] = {1, 2, 3, 4, 10, 11, 12, 13, 14, 15, 16, 9};
  for (int32_t space = 0; space < static_cast<int32_t>(std::size(visa)); ++space) {
    SCOPED_TRACE(space);
    Calls().clear();
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    EXPECT_EQ(m_session->In8(Space(space), 8, &u8), S_OK);
    EXPECT_EQ(m_session->In16(Space(space), 16, &u16), S_OK);
    EXPECT_EQ(m_session->In32(Space(space), 32, &u32), S_OK);
    // Expected as "193", "-2" and "-3" because the recorder's types print signed.
    EXPECT_EQ(m_session->Out8(Space(space), 8, 0xC1), S_OK);
    EXPECT_EQ(m_session->Out16(Space(space), 16, 0xFFFE), S_OK);
    EXPECT_EQ(m_session->Out32(Space(space), 32, 0xFFFFFFFD), S_OK);
    const std::string v = std::to_string(visa[space]);
    EXPECT_THAT(Calls(),
                ElementsAre("In8 " + v + " 8", "In16 " + v + " 16", "In32 " + v + " 32",
                            "Out8 " + v + " 8 193", "Out16 " + v + " 16 -2", "Out32 " + v + " 32 -3"));
    // VISA-COM's signed values reach the program as the same bits unsigned.
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(u16, 0xFFFE);
    EXPECT_EQ(u32, 0xFFFFFFFD);
  }
  EXPECT_THAT(m_reporter.Reports(), IsEmpty());
}

// Move sends both spaces, offsets and widths mapped and the count unchanged.
TEST_F(VisaComRegisterTest, MoveSendsEachWidthAsItsVisaValue) {
  // Program widths 0, 1 and 2 arrive as 1, 2 and 4. The destination uses 2 - width, so width 0
  // pairs 1 with 4.
  const int32_t visa[] = {1, 2, 4};
  for (int32_t width = 0; width < 3; ++width) {
    SCOPED_TRACE(width);
    Calls().clear();
    // Source space 0 arrives as 1 and destination space 11 as 9, and 0x7FFFFFFF is the largest
    // offset that passes the check.
    EXPECT_EQ(m_session->Move(Space(0), 0x10, Width(width), Space(11), 0x7FFFFFFF, Width(2 - width), 5),
              S_OK);
    EXPECT_THAT(Calls(), ElementsAre("Move 1 16 " + std::to_string(visa[width]) + " 9 2147483647 " +
                                     std::to_string(visa[2 - width]) + " 5"));
  }
}

// The checks run in their order; the first failure is the one reported and
// nothing reaches VISA-COM.
TEST_F(VisaComRegisterTest, TheFirstFailedCheckIsReportedAndNothingIsForwarded) {
  // The smallest offset that fails the 32-bit check.
  constexpr uint64_t kAbove = 0x80000000;
  uint16_t value = 0x1234;
  uint64_t offset = 0x55;
  SAFEARRAY* none = nullptr;
  com::SafeArrayPtr object;
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT hr;
    const char* text;  // the I/O error's text; the null-pointer message's insertions otherwise
  };
  // The cases fix the check order. A null pointer beats a bad offset, a bad offset beats a bad
  // space, and for Move a bad offset or space beats a bad width. The 64-bit members and MoveAsync
  // are refused whatever their arguments.
  const Case cases[] = {
      {"In16 with a null pointer and a bad offset",
       [&] { return m_session->In16(Space(0), kAbove, nullptr); }, kNullPointer, "In16 psVal"},
      {"In16 above the offset limit", [&] { return m_session->In16(Space(0), kAbove, &value); }, kIoError,
       kBadOffset},
      {"In16 with a bad offset and space", [&] { return m_session->In16(Space(12), kAbove, &value); },
       kIoError, kBadOffset},
      {"In16 in space 12", [&] { return m_session->In16(Space(12), 0, &value); }, kIoError,
       "Unsupported VISA address space."},
      {"Out32 in space -1", [&] { return m_session->Out32(Space(-1), 0, 1); }, kIoError,
       "Unsupported VISA address space."},
      {"Move with a bad destination offset and width 3",
       [&] { return m_session->Move(Space(0), 0, Width(3), Space(0), kAbove, Width(0), 1); }, kIoError,
       kBadOffset},
      {"Move with a bad destination space and width 3",
       [&] { return m_session->Move(Space(0), 0, Width(3), Space(12), 0, Width(0), 1); }, kIoError,
       "Unsupported VISA address space."},
      {"Move with source width 3",
       [&] { return m_session->Move(Space(0), 0, Width(3), Space(1), 0, Width(0), 1); }, kIoError,
       "Unsupported VISA data width."},
      {"Move with destination width 4",
       [&] { return m_session->Move(Space(0), 0, Width(0), Space(1), 0, Width(4), 1); }, kIoError,
       "Unsupported VISA data width."},
      {"MoveIn8 without an array",
       [&] { return m_session->MoveIn8(Space(0), kAbove, 1, static_cast<SAFEARRAY**>(nullptr)); },
       kNullPointer, "MoveIn8 ppsaBuf"},
      {"MoveIn32 into a buffer above the offset limit",
       [&] {
         // The buffer form fails on the offset check before anything is copied into the buffer.
         uint32_t buffer[1] = {};
         return m_session->MoveIn32(Space(0), kAbove, 1, buffer);
       },
       kIoError, kBadOffset},
      {"MoveOut16 without an array", [&] { return m_session->MoveOut16(Space(0), 0, 1, none); }, kNullPointer,
       "MoveOut16 psaBuf"},
      {"MoveOut16 from a buffer in space 12",
       [&] {
         const uint16_t buffer[1] = {7};
         return m_session->MoveOut16(Space(12), 0, 1, buffer);
       },
       kIoError, "Unsupported VISA address space."},
      {"In64", [&] { return m_session->In64(Space(0), 0, &offset); }, kIoError, kNo64Bit},
      {"Out64", [&] { return m_session->Out64(Space(0), 0, 1); }, kIoError, kNo64Bit},
      {"MoveIn64 array object", [&] { return m_session->MoveIn64(Space(0), 0, 1, object); }, kIoError,
       kNo64Bit},
      {"MoveIn64 SAFEARRAY", [&] { return m_session->MoveIn64(Space(0), 0, 1, &none); }, kIoError, kNo64Bit},
      {"MoveIn64 buffer", [&] { return m_session->MoveIn64(Space(0), 0, 1, &offset); }, kIoError, kNo64Bit},
      {"MoveOut64 array object", [&] { return m_session->MoveOut64(Space(0), 0, 1, object); }, kIoError,
       kNo64Bit},
      {"MoveOut64 SAFEARRAY", [&] { return m_session->MoveOut64(Space(0), 0, 1, none); }, kIoError, kNo64Bit},
      {"MoveOut64 buffer", [&] { return m_session->MoveOut64(Space(0), 0, 1, &offset); }, kIoError, kNo64Bit},
      {"MoveAsync",
       [&] {
         int32_t job = 0;
         return m_session->MoveAsync(Space(0), 0, Width(0), Space(0), 0, Width(0), 1, &job);
       },
       kIoError, "The VISA-COM session does not support the MoveAsync operation."},
      {"GetSourceIncrement without a pointer", [&] { return m_session->GetSourceIncrement(nullptr); },
       kNullPointer, "GetSourceIncrement plIncrement"},
      {"GetDestinationBigEndian without a pointer",
       [&] { return m_session->GetDestinationBigEndian(nullptr); }, kNullPointer,
       "GetDestinationBigEndian pbBigEndian"},
      {"AllocateMemory without a pointer", [&] { return m_session->AllocateMemory(kAbove, nullptr); },
       kNullPointer, "AllocateMemory pullOffset"},
      {"AllocateMemory above the limit", [&] { return m_session->AllocateMemory(kAbove, &offset); }, kIoError,
       kBadOffset},
      {"FreeMemory above the limit", [&] { return m_session->FreeMemory(kAbove); }, kIoError, kBadOffset},
      {"ReadAsync without a buffer",
       [&] {
         int32_t job = 0;
         return m_session->ReadAsync(nullptr, 4, &job);
       },
       kNullPointer, "ReadAsync pBuf"},
      {"WriteAsync without an array",
       [&] {
         int32_t job = 0;
         return m_session->WriteAsync(static_cast<SAFEARRAY**>(nullptr), 4, &job);
       },
       kNullPointer, "WriteAsync ppsaBuf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_reporter.Clear();
    EXPECT_EQ(c.call(), c.hr);
    ASSERT_EQ(m_reporter.Reports().size(), 1u);
    // A null-pointer report carries its insertions, the member and parameter names, joined here
    // with spaces. Other reports are checked by their extra text.
    if (c.hr == kNullPointer) {
      const auto& insertions = m_reporter.Last().insertions;
      std::string joined;
      for (const std::string& i : insertions) joined += (joined.empty() ? "" : " ") + i;
      EXPECT_EQ(joined, c.text);
    } else {
      EXPECT_EQ(m_reporter.Last().extra, c.text);
    }
  }
  // Never cleared in this test, so an empty list shows that no case reached VISA-COM.
  EXPECT_THAT(Calls(), IsEmpty());
  // In64 and AllocateMemory were handed `offset`, yet being refused they left it unchanged.
  EXPECT_EQ(value, 0x1234);  // out-parameters untouched
  EXPECT_EQ(offset, 0x55u);
}

// The largest offset VISA-COM can carry is forwarded, by every member that
// takes one.
TEST_F(VisaComRegisterTest, TheLargestSignedOffsetIsForwarded) {
  // 2147483647 is the largest value a LONG holds; one more is kAbove, which the checks test shows
  // is refused.
  constexpr uint64_t kMax = 0x7FFFFFFF;
  uint32_t value = 0;
  uint64_t offset = 0;
  // Space 1 arrives as 2.
  EXPECT_EQ(m_session->In32(Space(1), kMax, &value), S_OK);
  EXPECT_EQ(m_session->Out8(Space(1), kMax, 1), S_OK);
  EXPECT_EQ(m_session->AllocateMemory(kMax, &offset), S_OK);
  EXPECT_EQ(m_session->FreeMemory(kMax), S_OK);
  EXPECT_THAT(Calls(), ElementsAre("In32 2 2147483647", "Out8 2 2147483647 1", "AllocateMemory 2147483647",
                                   "FreeMemory 2147483647"));
  // VISA-COM's 32-bit offset reaches the program sign-extended.
  EXPECT_EQ(offset, 0xFFFFFFFFFFFFFFF0u);
}

// The three forms of each move: the buffer forms copy exactly count elements
// of the member's width each way, the SAFEARRAY forms pass the array, and
// the array object takes the new array.
TEST_F(VisaComRegisterTest, TheMoveFormsCarryTheElementsOfTheirWidth) {
  // Count 3 into a four-element buffer: the fourth keeps 9, and the recorder's 0xFFFFFFFF is
  // truncated to 0xFF.
  uint8_t in8[4] = {9, 9, 9, 9};
  EXPECT_EQ(m_session->MoveIn8(Space(0), 1, 3, in8), S_OK);
  EXPECT_THAT(in8, ElementsAre(1, 2, 0xFF, 9));
  uint16_t in16[2] = {9, 9};  // fewer than the array holds: count elements only
  EXPECT_EQ(m_session->MoveIn16(Space(0), 2, 2, in16), S_OK);
  EXPECT_THAT(in16, ElementsAre(1, 2));
  com::SafeArrayPtr array;
  // The SAFEARRAY form hands back the recorder's array itself, all three ui4 elements.
  EXPECT_EQ(m_session->MoveIn32(Space(0), 3, 3, array.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Elements(array.Get()), "ui4[1 2 4294967295]");
  com::SafeArrayPtr object;
  // The array-object form takes the new array, ui2 here, so 0xFFFFFFFF shows as 65535.
  EXPECT_EQ(m_session->MoveIn16(Space(0), 4, 3, object), S_OK);
  EXPECT_EQ(Elements(object.Get()), "ui2[1 2 65535]");

  // The out buffer forms arrive as arrays of their own width holding exactly count elements.
  const uint8_t out8[] = {0, 128, 255};
  EXPECT_EQ(m_session->MoveOut8(Space(1), 5, 3, out8), S_OK);
  const uint32_t out32[] = {7, 0xFFFFFFFF};
  EXPECT_EQ(m_session->MoveOut32(Space(1), 6, 2, out32), S_OK);
  // The same array is sent through the SAFEARRAY form and then through the array-object form; both
  // record identically.
  com::SafeArrayPtr source(MakeArray(VT_UI2, {3, 4}));
  EXPECT_EQ(m_session->MoveOut16(Space(1), 7, 2, source.Get()), S_OK);
  EXPECT_EQ(m_session->MoveOut16(Space(1), 8, 2, source), S_OK);
  EXPECT_THAT(Calls(), ElementsAre("MoveIn8 1 1 3", "MoveIn16 1 2 2", "MoveIn32 1 3 3", "MoveIn16 1 4 3",
                                   "MoveOut8 2 5 3 ui1[0 128 255]", "MoveOut32 2 6 2 ui4[7 4294967295]",
                                   "MoveOut16 2 7 2 ui2[3 4]", "MoveOut16 2 8 2 ui2[3 4]"));
  EXPECT_THAT(m_reporter.Reports(), IsEmpty());
}

// The byte order and increment settings: a bool leaves as VARIANT_TRUE or
// VARIANT_FALSE, any non-zero VARIANT_BOOL reads as true.
TEST_F(VisaComRegisterTest, TheTransferSettingsPassThrough) {
  bool big = false;
  int32_t increment = 0;
  // A bool is sent as VARIANT_TRUE (-1) or VARIANT_FALSE (0).
  EXPECT_EQ(m_session->SetSourceBigEndian(true), S_OK);
  EXPECT_EQ(m_session->SetDestinationBigEndian(false), S_OK);
  // The recorder's flag of 1 is not VARIANT_TRUE but still reads as true.
  EXPECT_EQ(m_session->GetSourceBigEndian(&big), S_OK);
  EXPECT_TRUE(big);
  big = false;
  EXPECT_EQ(m_session->GetDestinationBigEndian(&big), S_OK);
  EXPECT_TRUE(big);
  // Increments pass unchanged; both getters then return the recorder's in32, -3.
  EXPECT_EQ(m_session->SetSourceIncrement(0), S_OK);
  EXPECT_EQ(m_session->SetDestinationIncrement(4), S_OK);
  EXPECT_EQ(m_session->GetSourceIncrement(&increment), S_OK);
  EXPECT_EQ(increment, -3);
  increment = 0;
  EXPECT_EQ(m_session->GetDestinationIncrement(&increment), S_OK);
  EXPECT_EQ(increment, -3);
  EXPECT_THAT(Calls(),
              ElementsAre("put_SourceBigEndian -1", "put_DestinationBigEndian 0", "get_SourceBigEndian",
                          "get_DestinationBigEndian", "put_SourceIncrement 0", "put_DestinationIncrement 4",
                          "get_SourceIncrement", "get_DestinationIncrement"));
}

// The asynchronous read passes the count (not the buffer) and hands back the
// job; the buffer form of the write sends exactly its bytes as a byte array.
TEST_F(VisaComRegisterTest, TheAsynchronousMembersForwardCountAndBytes) {
  BYTE buffer[4] = {};
  int32_t job = 0;
  // Only the count 4 is forwarded, and the job comes back as the recorder's 77.
  EXPECT_EQ(m_session->ReadAsync(buffer, 4, &job), S_OK);
  EXPECT_EQ(job, 77);
  job = 0;
  // The buffer form becomes a ui1 array, so 'A' is recorded as 65.
  const BYTE bytes[] = {'A', 0, 0xFF};
  EXPECT_EQ(m_session->WriteAsync(bytes, 3, &job), S_OK);
  EXPECT_EQ(job, 77);
  com::SafeArrayPtr array(MakeArray(VT_UI1, {10, 13}));
  SAFEARRAY* raw = array.Get();
  // The SAFEARRAY form passes the caller's array, recorded as "ui1[10 13]".
  EXPECT_EQ(m_session->WriteAsync(&raw, 2, &job), S_OK);
  EXPECT_THAT(Calls(), ElementsAre("ReadAsync 4", "WriteAsync ui1[65 0 255] 3", "WriteAsync ui1[10 13] 2"));
  EXPECT_THAT(m_reporter.Reports(), IsEmpty());
}

// A warning or an error of VISA-COM comes back unchanged, without a report,
// and a failed read leaves the caller's value.
TEST_F(VisaComRegisterTest, VisaComsAnswerComesBackUnchanged) {
  // By the sign bit, the first answer is a success code and the second a failure.
  for (const HRESULT answer : {static_cast<HRESULT>(0x3FFF0077), static_cast<HRESULT>(0xBFFF0011)}) {
    SCOPED_TRACE(orxtest::HexHr(answer));
    m_registers->result = answer;
    uint16_t value = 0x1234;
    uint64_t offset = 0x55;
    int32_t job = 5;
    BYTE buffer[1] = {};
    EXPECT_EQ(m_session->In16(Space(0), 0, &value), answer);
    EXPECT_EQ(m_session->Out16(Space(0), 0, 1), answer);
    EXPECT_EQ(m_session->Move(Space(0), 0, Width(0), Space(0), 0, Width(0), 1), answer);
    EXPECT_EQ(m_session->AllocateMemory(16, &offset), answer);
    EXPECT_EQ(m_session->FreeMemory(16), answer);
    EXPECT_EQ(m_session->ReadAsync(buffer, 1, &job), answer);
    EXPECT_EQ(m_session->SetSourceIncrement(2), answer);
    // Only a failure leaves the caller's values; on the success code the recorder writes its
    // answers.
    if (FAILED(answer)) {
      EXPECT_EQ(value, 0x1234);
      EXPECT_EQ(offset, 0x55u);
      EXPECT_EQ(job, 5);
    }
  }
  EXPECT_THAT(m_reporter.Reports(), IsEmpty());
}

// Each trigger protocol reaches the message session as a protocol it knows
// (an unknown one would be refused as such): on a socket resource, which has
// no trigger, VISA-COM's refusal of the operation comes back unchanged.
TEST_F(VisaComRegisterTest, EachTriggerProtocolReachesTheMessageSession) {
  // Protocols 0 to 3 all give the not-supported HRESULT and no report.
  for (int32_t protocol = 0; protocol < 4; ++protocol) {
    SCOPED_TRACE(protocol);
    EXPECT_EQ(m_session->AssertTrigger(static_cast<VisaTriggerProtocol>(protocol)),
              orxtest::kVisaOperationNotSupported);
  }
  EXPECT_THAT(m_reporter.Reports(), IsEmpty());
  // Triggers don't go through the three replaced interfaces, so nothing is recorded.
  EXPECT_THAT(Calls(), IsEmpty());
}

}  // namespace
