/*
 * Tests com::MakeGuid, FormatGuid and ParseGuid on the braced registry form, and GUID equality and
 * hashing. Formatting writes upper-case hex and parsing accepts either case. Any text that is not
 * exactly the 38-character braced form, with 32 hex digits, 4 dashes and 2 braces, is refused.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/com/Guid.h"

namespace {

constexpr GUID kSample = com::MakeGuid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

TEST(Guid, FormatsInRegistryFormUpperCase) {
  EXPECT_EQ(com::FormatGuid(kSample), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  EXPECT_EQ(com::FormatGuid(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsesBothCasesAndRoundTrips) {
  auto lower = com::ParseGuid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
  ASSERT_TRUE(lower);
  EXPECT_EQ(*lower, kSample);
  // Parsing the formatted text gives back the same GUID.
  EXPECT_EQ(com::ParseGuid(com::FormatGuid(kSample)), kSample);
}

TEST(Guid, RejectsMalformedText) {
  const char* cases[] = {
      "",
      "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",     // no braces
      "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}",    // short
      "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x",  // trailing
      "{0A1B2C3D_4E5F-6071-8293-A4B5C6D7E8F9}",   // wrong separator
      "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}",   // non-hex
      "{+A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",   // sign
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Each malformed string must convert to false.
    EXPECT_FALSE(com::ParseGuid(text));
  }
}

TEST(Guid, EqualityAndHashing) {
  GUID other = kSample;
  // Flipping the lowest bit of the last byte gives a GUID that differs from kSample by one bit.
  other.Data4[7] ^= 1;
  EXPECT_TRUE(IsEqualGUID(kSample, kSample));
  EXPECT_FALSE(IsEqualGUID(kSample, other));
  // kSample is inserted twice, so three inserts leave 2 elements. This needs a std::hash<GUID> to
  // compile.
  std::unordered_set<GUID> set{kSample, other, kSample};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
