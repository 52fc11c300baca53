/*
 * Checks os::FindXmlTextFault, which returns an empty result for text it accepts and otherwise the
 * first fault with its byte offset, line and message. The first test feeds it references XML
 * allows, raw UTF-8, and forbidden references hidden in comments, processing instructions, CDATA,
 * DOCTYPE declarations and quoted attribute values. The second test expects each forbidden
 * reference or raw character to be reported exactly, and of two faults the earlier one.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/os/XmlText.h"

namespace {

// An empty text counts as no fault: only references and characters are checked, not whether a
// document is there.
TEST(XmlText, AcceptsWhatXmlAllowsAndSkipsWhatHoldsNoReferences) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"predefined and character references",
       "<a b=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x263A;&#x10FFFF;&#9;&#xA;&#13;&#0000065;\">"
       "&amp;&#65;&#x263a;&#xE000;&#xFFFD;</a>"},
      {"UTF-8 text", "<a b=\"\xC3\xA9t\xC3\xA9\">\xE2\x82\xAC \xF0\x9F\x98\x80\t\r\n</a>"},
      {"comment, processing instruction, CDATA",
       "<!-- & &lol; &#0; --><?pi & &#0;?><a><![CDATA[& &#0; &x; <!--]]>&amp;</a>"},
      {"declared but unused entities",
       "<!DOCTYPE a [<!ENTITY x \"&#0;&y;\"><!-- ' ] > --><?pi ]>?><!ENTITY z '>]'>]>\n<a/>"},
      {"markup characters inside quotes", "<a b=\"x>y<!--\" c='\"&amp;'>&gt;</a><!-- -->"},
      {"no document", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto fault = os::FindXmlTextFault(c.text);
    // gtest streams the message only when the expectation fails, that is when a fault was found,
    // so fault->what is never read from an empty result.
    EXPECT_FALSE(fault) << fault->what;
  }
}

TEST(XmlText, FindsTheFirstReferenceOrCharacterXmlForbids) {
  // Message tails shared by the cases below; each message begins by quoting the reference or
  // naming the raw character.
  const std::string kNotAllowed = ", which XML 1.0 does not allow";
  const std::string kUndefined = " is not defined (only &amp; &lt; &gt; &quot; &apos; are)";
  const std::string kStray =
      "an '&' starts no entity or character reference (write '&amp;' for the character itself)";
  const struct {
    const char* what;
    std::string text;
    size_t offset;
    size_t line;
    // The quoted reference is cut to 32 name characters followed by "...", as the 40-character
    // case shows; a number too large for 32 bits is still reported as past U+10FFFF.
    std::string says;
  } cases[] = {
      {"&#0; in text", "<a>x&#0;y</a>", 4, 1,
       "the character reference '&#0;' stands for the control character U+0000" + kNotAllowed},
      {"&#x0; in an attribute", "<a b=\"x&#x0;y\"/>", 7, 1,
       "the character reference '&#x0;' stands for the control character U+0000" + kNotAllowed},
      {"&#1; in a single-quoted attribute", "<a b='&#1;'/>", 6, 1,
       "the character reference '&#1;' stands for the control character U+0001" + kNotAllowed},
      {"&#x1F;", "<a>&#x1F;</a>", 3, 1,
       "the character reference '&#x1F;' stands for the control character U+001F" + kNotAllowed},
      {"surrogate", "<a>&#xD800;</a>", 3, 1,
       "the character reference '&#xD800;' stands for the surrogate U+D800" + kNotAllowed},
      {"U+FFFE", "<a>&#65534;</a>", 3, 1,
       "the character reference '&#65534;' stands for the non-character U+FFFE" + kNotAllowed},
      {"past Unicode", "<a>&#x110000;</a>", 3, 1,
       "the character reference '&#x110000;' stands for a number past U+10FFFF" + kNotAllowed},
      {"a number that overflows", "<a>&#4294967361;</a>", 3, 1,
       "the character reference '&#4294967361;' stands for a number past U+10FFFF" + kNotAllowed},
      {"undefined entity in text", "<a>\n&lol9;</a>", 4, 2, "the entity reference '&lol9;'" + kUndefined},
      {"undefined entity in an attribute", "<a b=\"&nbsp;\"/>", 6, 1,
       "the entity reference '&nbsp;'" + kUndefined},
      {"a declared entity is used", "<!DOCTYPE a [<!ENTITY x \"y\">]>\n<a>&x;</a>", 34, 2,
       "the entity reference '&x;'" + kUndefined},
      {"long entity name", "<a>&" + std::string(40, 'e') + ";</a>", 3, 1,
       "the entity reference '&" + std::string(32, 'e') + "...;'" + kUndefined},
      {"stray ampersand", "<a b=\"R & D\"/>", 8, 1, kStray},
      {"ampersand without semicolon", "<a>&amp</a>", 3, 1, kStray},
      {"empty character reference", "<a>&#;</a>", 3, 1, kStray},
      {"upper-case X", "<a>&#X41;</a>", 3, 1, kStray},
      {"no digits after x", "<a>&#xg;</a>", 3, 1, kStray},
      {"after a comment start in quotes", "<a b=\"<!--\">&#0;<!-- --></a>", 12, 1,
       "the character reference '&#0;' stands for the control character U+0000" + kNotAllowed},
      {"after comment, CDATA and declaration",
       "<!DOCTYPE a [<!ENTITY x \"]>\">]><!-- &x; --><a><![CDATA[&x;]]>\n\n&x;</a>", 63, 3,
       "the entity reference '&x;'" + kUndefined},
      {"raw control character", "<a>\n\x01</a>", 4, 2,
       "the file holds the control character U+0001" + kNotAllowed},
      {"raw control character in a comment", "<!--\x1B--><a/>", 4, 1,
       "the file holds the control character U+001B" + kNotAllowed},
      {"raw NUL after the root", std::string("<a/>\0<b/>", 9), 4, 1,
       "the file holds the control character U+0000" + kNotAllowed},
      {"raw U+FFFF", "<a b=\"\xEF\xBF\xBF\"/>", 6, 1,
       "the file holds the non-character U+FFFF" + kNotAllowed},
      {"the earlier of two faults", "<a b=\"&x;\">\x02</a>", 6, 1, "the entity reference '&x;'" + kUndefined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto fault = os::FindXmlTextFault(c.text);
    // ASSERT ends the test body on an empty result, so the dereferences below never run on it.
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->offset, c.offset);
    EXPECT_EQ(fault->line, c.line);
    EXPECT_EQ(fault->what, c.says);
  }
}

}  // namespace
