/*
 * Checks two XML helpers used by trace output. EscapeXml turns arbitrary bytes into attribute text
 * that a strict parser reads back to a fixed value, and FileUrlFromPath turns a path into a file
 * URL. Each escape case is escaped, placed in a double-quoted and a single-quoted attribute,
 * parsed with IsWellFormedXml into a pugixml document, and compared. The last test shows that
 * IsWellFormedXml refuses documents pugixml alone would accept, which is what gives the round trip
 * its weight.
 */
#include <gtest/gtest.h>

#include <string>

#include "TraceTestSupport.h"
#include "framework/trace/TraceXml.h"

namespace {

using tracetest::IsWellFormedXml;

// One case: the input bytes, the exact text EscapeXml must write, and the value the parser hands
// back; escaped and parsed differ only where the escaped text holds references.
struct EscapeCase {
  const char* name;
  std::string input;
  std::string escaped;  // as written
  std::string parsed;   // as a parser reads the attribute back
};

// Controls other than tab, line feed and carriage return become bracketed hex text, not
// references. A truncated sequence becomes one replacement per run, while the overlong, surrogate
// and above-range cases get one per byte. The other-controls input is built with length 7 so that
// its NUL byte is kept.
const EscapeCase kEscapeCases[] = {
    {"plain text", "put_Level 1.5", "put_Level 1.5", "put_Level 1.5"},
    {"the five reserved characters", "a\"b&c<d>e'f", "a&quot;b&amp;c&lt;d&gt;e&apos;f", "a\"b&c<d>e'f"},
    {"an entity-looking text", "&amp;", "&amp;amp;", "&amp;"},
    {"tab, line feed, carriage return", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d", "a\tb\nc\rd"},
    {"other control characters",
     std::string("a\x01"
                 "b\x1B"
                 "c\0d",
                 7),
     "a[0x01]b[0x1B]c[0x00]d", "a[0x01]b[0x1B]c[0x00]d"},
    {"DEL and C1 controls are XML characters", "\x7F\xC2\x85", "\x7F\xC2\x85", "\x7F\xC2\x85"},
    {"valid multi-byte UTF-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"a lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz", "a\xEF\xBF\xBDz"},
    {"a byte that never starts UTF-8", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"a truncated sequence is one replacement", "\xE2\x82z", "\xEF\xBF\xBDz", "\xEF\xBF\xBDz"},
    {"a truncated sequence at the end", "a\xF0\x9F\x98", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},
    {"an overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"U+FFFE and U+FFFF are no XML characters", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD",
     "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"empty", "", "", ""},
};

TEST(TraceXml, EscapedValuesParseBackStrictly) {
  for (const EscapeCase& c : kEscapeCases) {
    SCOPED_TRACE(c.name);
    const std::string escaped = orx::EscapeXml(c.input);
    EXPECT_EQ(escaped, c.escaped);
    // Both quote styles are used so that an unescaped double quote or apostrophe breaks one of the
    // two attributes.
    const std::string document =
        "<?xml version=\"1.0\"?>\r\n<R v=\"" + escaped + "\" w='" + escaped + "'/>\r\n";
    pugi::xml_document doc;
    // ASSERT ends the whole test, so the cases after an unparsable one are not checked.
    ASSERT_TRUE(IsWellFormedXml(document, &doc));
    EXPECT_EQ(std::string(doc.child("R").attribute("v").value()), c.parsed);
    EXPECT_EQ(std::string(doc.child("R").attribute("w").value()), c.parsed);
  }
}

// Ordinary path characters such as & ' ( ) + ; = @ : ~ stay as they are, while space, # % ?,
// quotes, angle brackets, backslash, controls and the non-ASCII bytes shown, valid UTF-8 or not,
// become uppercase percent escapes.
TEST(TraceXml, FileUrlKeepsPathCharactersAndEncodesTheRest) {
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {
      {"/opt/ivi/Components/Torvane/trace.xslt", "file:///opt/ivi/Components/Torvane/trace.xslt"},
      {"/a b/c#d%e?f.xslt", "file:///a%20b/c%23d%25e%3Ff.xslt"},
      {"/q\"<>\\.xslt", "file:///q%22%3C%3E%5C.xslt"},
      {"/x&y'(1)+;=@:~.xslt", "file:///x&y'(1)+;=@:~.xslt"},
      {"/caf\xC3\xA9\xFF", "file:///caf%C3%A9%FF"},
      {"/t\x01\n", "file:///t%01%0A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(orx::FileUrlFromPath(c.path), c.url);
  }
}

// The check the trace tests rely on refuses what pugixml alone lets pass.
TEST(TraceXml, StrictCheckRefusesMalformedDocuments) {
  struct Case {
    const char* name;
    std::string document;
  } cases[] = {
      {"a raw control character", std::string("<R v=\"a\x01\"/>")},
      {"a reference to a control character", "<R v=\"&#1;\"/>"},
      {"a hexadecimal one", "<R v=\"&#x1B;\"/>"},
      {"an unknown entity", "<R v=\"&nbsp;\"/>"},
      {"a bare ampersand", "<R v=\"a & b\"/>"},
      {"'<' in an attribute value", "<R v=\"<\"/>"},
      {"invalid UTF-8", "<R v=\"\xFF\"/>"},
      {"U+FFFF", "<R v=\"\xEF\xBF\xBF\"/>"},
      {"two root elements", "<R/><S/>"},
      {"an unended root", "<R><S/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IsWellFormedXml(c.document));
  }
  // References to allowed characters and a predefined entity must still pass, so the check does
  // not just refuse every reference.
  EXPECT_TRUE(IsWellFormedXml("<R v=\"&#9;&#x10FFFF;&amp;\">&gt;</R>"));
}

}  // namespace
