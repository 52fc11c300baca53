/*
 * Tests the per-thread error-object slot. Error objects are built through CreateErrorInfo and
 * ICreateErrorInfo, stored with SetErrorInfo, and read back in one of two ways: GetErrorInfo takes
 * the object and empties the slot, while the com::Peek helpers leave it in place. The fixture
 * clears the slot in SetUp and TearDown, so every test starts and ends with it empty.
 * com::SetThreadError fills one object from an ErrorFields struct in a single call.
 * com::SetErrorCause and PeekErrorCause attach a cause to the object already in the slot and read
 * it back.
 */
#include <gtest/gtest.h>

#include "platform/com/ErrorCause.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Object.h"
#include "support/Matchers.h"

namespace {

using com::Bstr;
using com::ComPtr;

constexpr IID kSomeInterface = com::MakeGuid("{11111111-2222-3333-4444-555555555555}");

class ErrorInfoTest : public ::testing::Test {
 protected:
  // Clearing first, and asserting it worked, keeps an object left on this thread by an earlier
  // test from being read as this test's error.
  void SetUp() override { ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK); }
  // The result is dropped because the test has already run; the only aim is to leave an empty slot
  // behind.
  void TearDown() override { (void)SetErrorInfo(0, nullptr); }
};

// Builds an error object that carries only a description. EXPECT is used instead of ASSERT because
// gtest's ASSERT macros need a void function, so a failed step still returns whatever info holds.
ComPtr<IErrorInfo> MakeError(const char16_t* description) {
  ComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(CreateErrorInfo(create.ReleaseAndGetAddressOf()), S_OK);
  // Held in a local string so the setter gets a writable char16_t pointer that stays alive for the
  // call.
  std::u16string text = description;
  EXPECT_EQ(create->SetDescription(text.data()), S_OK);
  ComPtr<IErrorInfo> info;
  // Both interfaces are views of one object, so the IErrorInfo view returns what the create view
  // set.
  EXPECT_EQ(create.As(&info), S_OK);
  return info;
}

// One object is read before and after its setters run, through two interface pointers, showing
// that the setters write where the getters read.
TEST_F(ErrorInfoTest, ErrorObjectKeepsItsFields) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create.As(&info), S_OK);

  // Unset fields read as null strings, GUID_NULL and 0.
  Bstr text;
  ASSERT_EQ(info->GetDescription(text.ReleaseAndGetAddressOf()), S_OK);
  // A Bstr converts to false when it holds a null BSTR, which is how an unset description reads.
  EXPECT_FALSE(text);
  GUID guid;
  ASSERT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, GUID_NULL);

  std::u16string source = u"TorvaneOrx4n.TorvaneOrx4n.1", description = u"TorvaneOrx4n: failed.",
                 helpFile = u"TorvaneOrx4n.chm";
  ASSERT_EQ(create->SetGUID(kSomeInterface), S_OK);
  ASSERT_EQ(create->SetSource(source.data()), S_OK);
  ASSERT_EQ(create->SetDescription(description.data()), S_OK);
  ASSERT_EQ(create->SetHelpFile(helpFile.data()), S_OK);
  // 42 is an arbitrary context. It is compared below as 42u because DWORD is unsigned.
  ASSERT_EQ(create->SetHelpContext(42), S_OK);

  ASSERT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, kSomeInterface);
  ASSERT_EQ(info->GetSource(text.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(text.ToUtf8(), "TorvaneOrx4n.TorvaneOrx4n.1");
  ASSERT_EQ(info->GetDescription(text.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(text.ToUtf8(), "TorvaneOrx4n: failed.");
  ASSERT_EQ(info->GetHelpFile(text.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(text.ToUtf8(), "TorvaneOrx4n.chm");
  DWORD context = 0;
  ASSERT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 42u);

  // Null out-parameters are refused with E_INVALIDARG instead of being written through.
  EXPECT_EQ(info->GetDescription(nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
}

TEST_F(ErrorInfoTest, GetTakesTheObjectAndClearsTheThread) {
  ComPtr<IErrorInfo> info = MakeError(u"first");
  ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
  ComPtr<IErrorInfo> taken;
  ASSERT_EQ(GetErrorInfo(0, taken.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(taken.Get(), info.Get());
  // The first GetErrorInfo emptied the slot, so this one returns S_FALSE and writes null. taken
  // going false shows that nothing new was stored.
  ASSERT_EQ(GetErrorInfo(0, taken.ReleaseAndGetAddressOf()), S_FALSE);
  EXPECT_FALSE(taken);
}

TEST_F(ErrorInfoTest, PeekLeavesTheObjectInPlace) {
  // The temporary ComPtr from MakeError is released at the end of this statement, so from here the
  // slot holds the only reference.
  ASSERT_EQ(SetErrorInfo(0, MakeError(u"kept").Get()), S_OK);
  ComPtr<IErrorInfo> peeked;
  // Peek hands out a reference but leaves the object in the slot. The description can therefore be
  // peeked and then taken, and only the take empties the slot, after which Peek gives S_FALSE and
  // Take gives "".
  ASSERT_EQ(com::PeekErrorInfo(peeked.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(com::PeekErrorDescription(), "kept");
  EXPECT_EQ(com::TakeErrorDescription(), "kept");
  EXPECT_EQ(com::PeekErrorInfo(peeked.ReleaseAndGetAddressOf()), S_FALSE);
  EXPECT_EQ(com::TakeErrorDescription(), "");
}

TEST_F(ErrorInfoTest, SetReplacesAndNullClears) {
  ASSERT_EQ(SetErrorInfo(0, MakeError(u"old").Get()), S_OK);
  // A second set replaces the stored object, so the peek below sees only "new".
  ASSERT_EQ(SetErrorInfo(0, MakeError(u"new").Get()), S_OK);
  EXPECT_EQ(com::PeekErrorDescription(), "new");
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  ComPtr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, none.ReleaseAndGetAddressOf()), S_FALSE);
  // Clearing the empty slot (what every call does first) keeps it empty, and
  // the next object still takes it.
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(com::PeekErrorInfo(none.ReleaseAndGetAddressOf()), S_FALSE);
  ASSERT_EQ(SetErrorInfo(0, MakeError(u"after").Get()), S_OK);
  EXPECT_EQ(com::PeekErrorDescription(), "after");
}

TEST_F(ErrorInfoTest, ReservedArgumentsAreChecked) {
  ComPtr<IErrorInfo> info = MakeError(u"x");
  // A first argument other than 0 is refused, whether or not an object is passed.
  EXPECT_EQ(SetErrorInfo(1, info.Get()), E_INVALIDARG);
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
  // A non-null sentinel shows that the refused call still writes null into out.
  IErrorInfo* out = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(1, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ErrorInfoTest, SetThreadErrorFillsTheFields) {
  struct Case {
    const char* name;
    DWORD helpContext;
    const char* expectedHelpFile;
  } cases[] = {{"with help", 7, "TorvaneOrx4n.chm"}, {"help file only with a context", 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    com::ErrorFields fields;
    fields.iid = kSomeInterface;
    fields.source = u"Source.1";
    fields.description = u"TorvaneOrx4n: text";
    fields.helpFile = u"TorvaneOrx4n.chm";
    fields.helpContext = c.helpContext;
    ASSERT_EQ(com::SetThreadError(fields), S_OK);
    ComPtr<IErrorInfo> info;
    // GetErrorInfo takes the object, so each pass of the loop starts from an empty slot.
    ASSERT_EQ(GetErrorInfo(0, info.ReleaseAndGetAddressOf()), S_OK);
    GUID guid;
    ASSERT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, kSomeInterface);
    Bstr text;
    ASSERT_EQ(info->GetSource(text.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(text.ToUtf8(), "Source.1");
    ASSERT_EQ(info->GetHelpFile(text.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(text.ToUtf8(), c.expectedHelpFile);
    DWORD context;
    ASSERT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, c.helpContext);
    ASSERT_EQ(info->GetDescription(text.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(text.ToUtf8(), "TorvaneOrx4n: text");
  }
}

TEST_F(ErrorInfoTest, ErrorObjectsDoNotHoldTheModule) {
  // A stored error object must not raise ModuleLockCount. This one stays in the slot until
  // TearDown, yet the count is unchanged.
  const ULONG before = com::ModuleLockCount();
  ASSERT_EQ(SetErrorInfo(0, MakeError(u"left behind").Get()), S_OK);
  EXPECT_EQ(com::ModuleLockCount(), before);
}

TEST_F(ErrorInfoTest, FailsWithMatcherReadsTheDescriptionWithoutTakingIt) {
  using orxtest::FailsWith;
  using ::testing::HasSubstr;
  using ::testing::Not;
  com::ErrorFields fields;
  fields.description = u"TorvaneOrx4n: Invalid value for parameter 'val'.";
  ASSERT_EQ(com::SetThreadError(fields), S_OK);
  // FailsWith matches only when both the HRESULT and the thread's description agree. Each of these
  // three checks reads without taking, so the last line still sees the full text.
  EXPECT_THAT(E_INVALIDARG, FailsWith(E_INVALIDARG, HasSubstr("Invalid value")));
  EXPECT_THAT(E_INVALIDARG, Not(FailsWith(E_FAIL, HasSubstr("Invalid value"))));
  EXPECT_THAT(E_INVALIDARG, Not(FailsWith(E_INVALIDARG, "other text")));
  EXPECT_EQ(com::PeekErrorDescription(), "TorvaneOrx4n: Invalid value for parameter 'val'.");
}

// A failure reported in place of another keeps that one as its cause: the
// cause's HRESULT and error object, read back without taking the thread's
// object; none on an object without one, and none without an object.
TEST_F(ErrorInfoTest, AnErrorObjectKeepsTheFailureItStandsInFor) {
  // Starts as a failure code so the check below shows that PeekErrorCause writes S_OK when the
  // object has no cause.
  HRESULT cause = E_FAIL;
  ComPtr<IErrorInfo> causeInfo;
  // With an empty slot there is no object to attach a cause to, so setting returns S_FALSE and
  // peeking finds none.
  EXPECT_EQ(com::SetErrorCause(E_ABORT, nullptr), S_FALSE);
  EXPECT_EQ(com::PeekErrorCause(&cause, causeInfo.ReleaseAndGetAddressOf()), S_FALSE);

  const ComPtr<IErrorInfo> met = MakeError(u"the instrument did not answer");
  ASSERT_EQ(SetErrorInfo(0, MakeError(u"reported").Get()), S_OK);
  EXPECT_EQ(com::PeekErrorCause(&cause, causeInfo.ReleaseAndGetAddressOf()), S_FALSE);
  EXPECT_EQ(cause, S_OK);
  EXPECT_EQ(com::SetErrorCause(S_OK, met.Get()), E_INVALIDARG) << "a success is no cause";
  // The cause goes onto the object already in the slot; the reported object itself stays, as the
  // "reported" description shows.
  ASSERT_EQ(com::SetErrorCause(E_ABORT, met.Get()), S_OK);
  EXPECT_EQ(com::PeekErrorCause(&cause, causeInfo.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(cause, E_ABORT);
  EXPECT_EQ(causeInfo.Get(), met.Get());
  EXPECT_EQ(com::PeekErrorDescription(), "reported");

  // A cause may be an HRESULT alone. It replaces the earlier cause, and the peeked error object
  // comes back null.
  ASSERT_EQ(com::SetErrorCause(E_OUTOFMEMORY, nullptr), S_OK);
  EXPECT_EQ(com::PeekErrorCause(&cause, causeInfo.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(cause, E_OUTOFMEMORY);
  EXPECT_EQ(causeInfo.Get(), nullptr);
}

}  // namespace
