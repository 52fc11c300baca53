/*
 * Checks the BSTR allocation functions and the com::Bstr owner. It covers lengths read from the
 * stored prefix rather than the first zero, null treated as an empty string, byte-length strings,
 * reallocation and concatenation. It also covers UTF-8/UTF-16 conversion, with replacement
 * characters for invalid input. Each test allocates through the Sys* functions and either frees
 * the result itself or hands it to a Bstr that owns it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/Bstr.h"

namespace {

using com::Bstr;

TEST(Bstr, LengthIsThePrefixNotTheFirstZero) {
  const char16_t text[] = u"ab\0cd";
  Bstr s(SysAllocStringLen(text, 5));
  ASSERT_TRUE(s);
  EXPECT_EQ(SysStringLen(s.Get()), 5u);
  // The byte length is twice the character count: 5 characters of two bytes each give 10.
  EXPECT_EQ(SysStringByteLen(s.Get()), 10u);
  EXPECT_EQ(s.Get()[5], u'\0');  // terminated after the last character
  EXPECT_EQ(com::View(s.Get()), std::u16string_view(text, 5));

  Bstr z(SysAllocString(u"xyz"));
  EXPECT_EQ(SysStringLen(z.Get()), 3u);
  EXPECT_EQ(std::u16string_view(z.Get()), u"xyz");
}

TEST(Bstr, NullBstrHasLengthZero) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(com::Utf8FromBstr(nullptr), "");
  SysFreeString(nullptr);  // no effect
}

TEST(Bstr, ByteBstrKeepsRawBytesAndAnOddLength) {
  const char bytes[] = {'\x00', '\xFF', 'A', '\n', 'z'};
  BSTR b = SysAllocStringByteLen(bytes, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 5u);
  // Five bytes give a character length of 5 / 2 = 2, rounded down, while the byte length keeps the
  // odd 5.
  EXPECT_EQ(SysStringLen(b), 2u);
  EXPECT_EQ(std::memcmp(b, bytes, 5), 0);
  // The terminator is a whole zero character after the last byte.
  const auto* raw = reinterpret_cast<const unsigned char*>(b);
  EXPECT_EQ(raw[5], 0);
  EXPECT_EQ(raw[6], 0);
  SysFreeString(b);

  // A null source with a byte length still allocates that many bytes, which the next check expects
  // to be all zero.
  Bstr zeroed(SysAllocStringByteLen(nullptr, 4));
  ASSERT_TRUE(zeroed);
  EXPECT_EQ(std::memcmp(zeroed.Get(), "\0\0\0\0", 4), 0);
}

TEST(Bstr, OversizedRequestsGiveNull) {
  // Requests this large must return null instead of allocating.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReAllocReplacesAndFrees) {
  BSTR s = SysAllocString(u"old");
  ASSERT_TRUE(SysReAllocString(&s, u"newer"));
  EXPECT_EQ(std::u16string_view(s), u"newer");
  ASSERT_TRUE(SysReAllocStringLen(&s, u"abcdef", 2));
  EXPECT_EQ(com::View(s), u"ab");
  ASSERT_TRUE(SysReAllocString(&s, nullptr));
  EXPECT_EQ(s, nullptr);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(Bstr, CatJoinsWithNullsAsEmpty) {
  Bstr a(SysAllocString(u"ab"));
  Bstr b(SysAllocStringByteLen("\x01", 1));  // odd byte length is kept
  struct Case {
    BSTR left, right;
    UINT bytes;
  } cases[] = {{a.Get(), nullptr, 4}, {nullptr, a.Get(), 4}, {nullptr, nullptr, 0}, {a.Get(), b.Get(), 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Bstr joined;
    ASSERT_EQ(VarBstrCat(c.left, c.right, joined.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(joined);  // an empty result is an empty BSTR, not null
    EXPECT_EQ(SysStringByteLen(joined.Get()), c.bytes);
  }
  // A null output pointer is rejected before any joining is done.
  EXPECT_EQ(VarBstrCat(a.Get(), a.Get(), nullptr), E_INVALIDARG);
}

TEST(Bstr, Utf8RoundTrip) {
  const char* cases[] = {"",
                         "plain ASCII",
                         "ASCII, then caf\xC3\xA9",
                         "\xC3\xA9t\xC3\xA9",
                         "\xE2\x82\xAC 5",
                         "\xF0\x9F\x94\x8C plug"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Bstr b = Bstr::FromUtf8(text);
    ASSERT_TRUE(b);
    EXPECT_EQ(b.ToUtf8(), text);
  }
  // A four-byte UTF-8 sequence becomes one surrogate pair, two UTF-16 units.
  EXPECT_EQ(com::Utf16FromUtf8("\xF0\x9F\x94\x8C"), std::u16string(u"\U0001F50C"));
  // Length counts UTF-16 units, so the three-byte euro sign is a single unit.
  EXPECT_EQ(Bstr::FromUtf8("\xE2\x82\xAC").Length(), 1u);
  // An embedded zero is a character like any other.
  const std::string_view zero("a\0b", 3);
  Bstr withZero(com::BstrFromUtf8(zero));
  ASSERT_TRUE(withZero);
  EXPECT_EQ(com::View(withZero.Get()), std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(withZero.ToUtf8(), zero);
}

TEST(Bstr, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* input;
    std::u16string expected;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},                                // truncated
      {"\xC3(", u"\uFFFD("},                              // bad continuation is kept
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong lead
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                            // one replacement for the valid prefix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(com::Utf16FromUtf8(c.input), c.expected);
  }
}

TEST(Bstr, LoneSurrogatesBecomeReplacementCharacters) {
  // 0xD800 is a high surrogate with no low surrogate after it, and 0xDC00 a low surrogate with
  // none before it. Each becomes the three-byte UTF-8 form of U+FFFD.
  const char16_t high[] = {u'a', 0xD800, u'b', 0};
  const char16_t low[] = {0xDC00, 0};
  EXPECT_EQ(com::Utf8FromUtf16(high),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(com::Utf8FromUtf16(low), "\xEF\xBF\xBD");
}

TEST(Bstr, OwnerCopiesMovesAndDetaches) {
  Bstr original = Bstr::FromUtf8("text");
  BSTR copy = nullptr;
  ASSERT_EQ(original.CopyTo(&copy), S_OK);
  EXPECT_NE(copy, original.Get());
  EXPECT_EQ(com::Utf8FromBstr(copy), "text");
  SysFreeString(copy);
  // CopyTo reports E_POINTER when it is given no place to write.
  EXPECT_EQ(original.CopyTo(nullptr), E_POINTER);

  Bstr moved = std::move(original);
  EXPECT_FALSE(original);  // NOLINT(bugprone-use-after-move): moved-from state is specified
  BSTR raw = moved.Detach();
  EXPECT_FALSE(moved);
  SysFreeString(raw);

  Bstr empty;
  BSTR out = SysAllocString(u"stale");
  SysFreeString(out);
  // out holds a freed pointer here, so CopyTo of an empty owner must overwrite it with null rather
  // than leave it in place.
  ASSERT_EQ(empty.CopyTo(&out), S_OK);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
