// The shared text helpers: ASCII case and white space whatever the process
// locale, UTF-8 validation, and the user's folders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <string>

#include "platform/os/Text.h"

namespace {

// Runs the case rules under a Turkish locale too, where the C library's
// toupper('i') is not 'I'.
class TextTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    m_saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, GetParam())) GTEST_SKIP() << "locale " << GetParam() << " is not installed";
  }
  void TearDown() override { std::setlocale(LC_ALL, m_saved.c_str()); }
  std::string m_saved;
};

TEST_P(TextTest, CaseAndSpaceAreAscii) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"TCPIP::INSTR", "tcpip::instr", true},
      {"Simulate", "SIMULATE", true},
      {"i", "I", true},
      {"\xC4\xB0", "i", false},  // U+0130 is no ASCII letter
      {"ab", "abc", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(os::EqualsNoCase(c.a, c.b), c.equal);
  }
  EXPECT_EQ(os::UpperAscii("instr \xC3\xA9"), "INSTR \xC3\xA9");
  EXPECT_EQ(os::LowerAscii("INSTR"), "instr");
  EXPECT_EQ(os::TrimSpace(" \t\r\n\v\f x y \n"), "x y");
  EXPECT_EQ(os::TrimBlanks(" \t x\n \t"), "x\n");
  EXPECT_EQ(os::TrimSpace("   "), "");
  EXPECT_EQ(os::TrimBlanksAndNewlines("\r\n \tRUN\t\r\n"), "RUN");
  EXPECT_EQ(os::TrimBlanksAndNewlines("\v1.5\f\n"), "\v1.5\f");  // a vertical tab or form feed is kept
  EXPECT_EQ(os::TrimBlanksAndNewlines(" \r\n"), "");
  EXPECT_FALSE(os::IsSpace('\xA0'));  // no-break space in Latin-1 locales
}

INSTANTIATE_TEST_SUITE_P(Locales, TextTest, ::testing::Values("C", "tr_TR.UTF-8"));

TEST(Text, Utf8) {
  struct Case {
    std::string text;
    size_t invalidAt;
  };
  const Case cases[] = {
      {"plain", 5},
      {"caf\xC3\xA9", 5},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", 7},
      {"a\xC0\xAF", 1},             // overlong '/'
      {"ab\xED\xA0\x80", 2},        // a surrogate
      {"\xF4\x90\x80\x80", 0},      // past U+10FFFF
      {"abc\xE2\x82", 3},           // cut short
      {"\x80", 0},                  // a lone continuation byte
      {std::string("a\0b", 3), 3},  // NUL is a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(os::InvalidUtf8At(c.text), c.invalidAt);
    EXPECT_EQ(os::IsUtf8(c.text), c.invalidAt == c.text.size());
  }
}

TEST(Text, UserFolders) {
  const char* savedHome = std::getenv("HOME");
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string home = savedHome ? savedHome : "", config = savedConfig ? savedConfig : "";
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(os::UserConfigFolder(), "/cfg");
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
  EXPECT_EQ(os::UserConfigFolder(), "/home/tester/.config");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(os::HomeFolder(), "/home/tester");
  EXPECT_EQ(os::UserConfigFolder(), "/home/tester/.config");
  ::setenv("HOME", "relative", 1);  // falls back to the password database
  EXPECT_TRUE(os::HomeFolder().empty() || os::HomeFolder()[0] == '/');
  if (savedHome)
    ::setenv("HOME", home.c_str(), 1);
  else
    ::unsetenv("HOME");
  if (savedConfig) ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_FALSE(os::ErrnoText(2).empty());
}

}  // namespace
