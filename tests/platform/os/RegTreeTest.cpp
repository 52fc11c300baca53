/*
 * Tests an in-memory registry tree whose keys are addressed by backslash-separated paths and whose
 * key and value names match without regard to case. It covers the editing and query calls and the
 * Status codes they return, and the XML text that Serialize writes and Parse reads back. It also
 * checks that Parse refuses corrupt or oversized documents with kRegistryCorrupt and a message
 * naming the file, and leaves the target tree as it was. SubKeys is a shorthand for EnumSubKeys
 * that the tests share.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/RegTree.h"

namespace {

using os::Error;
using os::RegTree;
using os::RegValue;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; on failure the test is marked failed and the names gathered so far are returned.
std::vector<std::string> SubKeys(const RegTree& tree, std::string_view path) {
  std::vector<std::string> names;
  EXPECT_TRUE(tree.EnumSubKeys(path, &names).IsOk());
  return names;
}

TEST(RegTree, KeyAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  RegTree tree;
  // The second write differs from the first only in case, so it must land on the same key and
  // value: it replaces the data and kind with ExpandSz, while the names keep the spelling of the
  // first write.
  ASSERT_TRUE(tree.SetValue("SOFTWARE\\IVI", "IviStandardRootDir", RegValue::Sz("/opt/ivi")).IsOk());
  ASSERT_TRUE(tree.SetValue("software\\ivi", "IVISTANDARDROOTDIR", RegValue::ExpandSz("/srv/ivi")).IsOk());

  RegValue value;
  ASSERT_TRUE(tree.QueryValue("Software\\Ivi", "ivistandardrootdir", &value).IsOk());
  EXPECT_EQ(value, RegValue::ExpandSz("/srv/ivi"));
  // An empty path addresses the root, whose only child is the single SOFTWARE key.
  EXPECT_EQ(SubKeys(tree, ""), std::vector<std::string>{"SOFTWARE"});
  EXPECT_EQ(SubKeys(tree, "SOFTWARE"), std::vector<std::string>{"IVI"});
  std::vector<os::RegNamedValue> values;
  ASSERT_TRUE(tree.EnumValues("SOFTWARE\\IVI", &values).IsOk());
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "IviStandardRootDir");
}

// Plain byte order would list C, Z, a, b, {0A} because capitals sort before lowercase; folding
// case gives a, b, C, Z, with '{' after every letter either way.
TEST(RegTree, EnumeratesInCaseFoldedOrder) {
  RegTree tree;
  for (const char* name : {"b", "C", "a", "{0A}", "Z"})
    ASSERT_TRUE(tree.CreateKey(std::string("K\\") + name).IsOk());
  EXPECT_EQ(SubKeys(tree, "K"), (std::vector<std::string>{"a", "b", "C", "Z", "{0A}"}));
}

TEST(RegTree, MissingKeysAndValuesAreFileNotFound) {
  RegTree tree;
  // An empty value name is the key's default value; setting it on A\B also makes the parent key A.
  ASSERT_TRUE(tree.SetValue("A\\B", "", RegValue::Dword(7)).IsOk());
  RegValue value;
  EXPECT_EQ(tree.QueryValue("A\\C", "", &value).Code(), Error::kFileNotFound);
  EXPECT_EQ(tree.QueryValue("A\\B", "x", &value).Code(), Error::kFileNotFound);
  EXPECT_EQ(tree.CheckKey("A\\B\\C").Code(), Error::kFileNotFound);
  EXPECT_EQ(tree.DeleteValue("A\\B", "x").Code(), Error::kFileNotFound);
  EXPECT_EQ(tree.DeleteTree("A\\X").Code(), Error::kFileNotFound);
  std::vector<std::string> names;
  EXPECT_EQ(tree.EnumSubKeys("Q", &names).Code(), Error::kFileNotFound);
  // The same lookup in lower case finds the value, so the kFileNotFound results above come from
  // the missing names and not from case.
  EXPECT_TRUE(tree.QueryValue("a\\b", "", &value).IsOk());
  EXPECT_EQ(value, RegValue::Dword(7));
}

TEST(RegTree, DeleteTreeRemovesTheKeyWithEverythingBelowIt) {
  RegTree tree;
  // Two values below {1} make DeleteTree remove a key with children, not only a leaf.
  ASSERT_TRUE(tree.SetValue("CLSID\\{1}\\InprocServer32", "", RegValue::Sz("/lib/a.so")).IsOk());
  ASSERT_TRUE(tree.SetValue("CLSID\\{1}\\ProgID", "", RegValue::Sz("A.B.1")).IsOk());
  ASSERT_TRUE(tree.CreateKey("CLSID\\{2}").IsOk());
  ASSERT_TRUE(tree.DeleteTree("clsid\\{1}").IsOk());
  EXPECT_EQ(SubKeys(tree, "CLSID"), std::vector<std::string>{"{2}"});
  // CreateKey makes a key with no default value, so deleting the unnamed value of {2} finds
  // nothing.
  ASSERT_TRUE(tree.DeleteValue("CLSID\\{2}", "").Code() == Error::kFileNotFound);
  // The root itself only loses its contents.
  ASSERT_TRUE(tree.DeleteTree("").IsOk());
  EXPECT_TRUE(tree.Root().IsEmpty());
}

// Every malformed input is refused with kInvalidParameter before anything is created, so the root
// stays empty even when a valid leading component such as A could have been made first.
TEST(RegTree, RefusesMalformedPathsNamesAndValues) {
  const struct {
    const char* what;
    std::string path;
    std::string name;
    RegValue value;
  } cases[] = {
      {"empty component", "A\\\\B", "", RegValue::Sz("x")},
      {"leading separator", "\\A", "", RegValue::Sz("x")},
      {"trailing separator", "A\\", "", RegValue::Sz("x")},
      {"key name too long", std::string(256, 'k'), "", RegValue::Sz("x")},
      {"control character in key", "A\x01", "", RegValue::Sz("x")},
      {"too deep",
       [] {
         // One k plus 512 more gives 513 levels, one past the limit that the check below accepts.
         std::string p = "k";
         for (int i = 0; i < 512; ++i) p += "\\k";
         return p;
       }(),
       "", RegValue::Sz("x")},
      {"line feed in value name", "A", "a\nb", RegValue::Sz("x")},
      {"value name too long", "A", std::string(16384, 'n'), RegValue::Sz("x")},
      {"control character in value", "A", "v", RegValue::Sz("a\x07")},
      {"invalid UTF-8 in value", "A", "v", RegValue::Sz("\xC3\x28")},
      {"U+FFFF in value, which the file could not hold", "A", "v", RegValue::Sz("a\xEF\xBF\xBF")},
      {"U+FFFE in key", "A\xEF\xBF\xBE", "", RegValue::Sz("x")},
      {"value too long", "A", "v", RegValue::Sz(std::string((1 << 20) + 1, 'v'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegTree tree;
    const os::Status status = tree.SetValue(c.path, c.name, c.value);
    EXPECT_EQ(status.Code(), Error::kInvalidParameter) << status.Text();
    EXPECT_FALSE(status.Text().empty());
    EXPECT_TRUE(tree.Root().IsEmpty());
  }
  // A key of exactly 512 levels and a name of exactly 255 bytes are fine.
  std::string deepest = "k";
  // One k plus 511 more is exactly 512 levels.
  for (int i = 0; i < 511; ++i) deepest += "\\k";
  RegTree tree;
  EXPECT_TRUE(tree.CreateKey(deepest).IsOk());
  // 255 bytes is the longest key name; the 256-byte case above is refused.
  EXPECT_TRUE(tree.CreateKey(std::string(255, 'k')).IsOk());
}

TEST(RegTree, SerializedTreeReadsBackTheSame) {
  RegTree tree;
  // The text mixes a tab, CR LF, XML markup characters, both quote kinds and two-byte UTF-8, so
  // each needs escaping or has to pass through unchanged.
  const std::string awkward = "tab\there, lines\r\nand <markup> & \"quotes\" 'too', \xC3\xA9t\xC3\xA9, ";
  ASSERT_TRUE(tree.SetValue("A\\B & C <D>", "", RegValue::Sz(awkward)).IsOk());
  // 4294967295 is the largest 32-bit value, so a DWORD must round-trip without sign or width loss.
  ASSERT_TRUE(tree.SetValue("A\\B & C <D>", "count", RegValue::Dword(4294967295u)).IsOk());
  ASSERT_TRUE(tree.SetValue("A", "spaces", RegValue::Sz("   ")).IsOk());
  ASSERT_TRUE(tree.SetValue("A", "expand", RegValue::ExpandSz("%HOME%/x")).IsOk());
  ASSERT_TRUE(tree.CreateKey("Empty").IsOk());

  RegTree back;
  const std::string text = tree.Serialize();
  ASSERT_TRUE(RegTree::Parse(text, "test", &back).IsOk()) << text;
  // Serializing the parsed tree gives the same text, so the output is deterministic and Parse
  // keeps every spelling and ordering that Serialize writes.
  EXPECT_EQ(back.Serialize(), text);
  RegValue value;
  ASSERT_TRUE(back.QueryValue("a\\b & c <d>", "", &value).IsOk());
  EXPECT_EQ(value, RegValue::Sz(awkward));
  ASSERT_TRUE(back.QueryValue("A", "spaces", &value).IsOk());
  // A value made only of spaces comes back whole, so attribute data is not trimmed when read.
  EXPECT_EQ(value.text, "   ");
  EXPECT_TRUE(back.CheckKey("Empty").IsOk());
}

TEST(RegTree, ReadsTheDocumentedFormat) {
  const char* text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- written by hand -->\n"
      "<registry version=\"1\">\n"
      "  <key name=\"SOFTWARE\">\n"
      "    <key name=\"IVI\">\n"
      "      <value name=\"IviStandardRootDir\" type=\"REG_SZ\" data=\"/opt/ivi\"/>\n"
      "      <value name=\"Count\" type=\"REG_DWORD\" data=\"12\"/>\n"
      "    </key>\n"
      "  </key>\n"
      "</registry>\n";
  RegTree tree;
  ASSERT_TRUE(RegTree::Parse(text, "test", &tree).IsOk());
  RegValue value;
  ASSERT_TRUE(tree.QueryValue("SOFTWARE\\IVI", "IviStandardRootDir", &value).IsOk());
  EXPECT_EQ(value, RegValue::Sz("/opt/ivi"));
  ASSERT_TRUE(tree.QueryValue("SOFTWARE\\IVI", "Count", &value).IsOk());
  // REG_DWORD data is written as a decimal number.
  EXPECT_EQ(value, RegValue::Dword(12));
  // Blank files are empty stores.
  for (const char* blank : {"", " \n\t"}) {
    SCOPED_TRACE(blank);
    EXPECT_TRUE(RegTree::Parse(blank, "test", &tree).IsOk());
    EXPECT_TRUE(tree.Root().IsEmpty());
  }
}

TEST(RegTree, RefusesCorruptDocumentsWithATextNamingTheFile) {
  auto doc = [](std::string body) { return "<registry version=\"1\">" + body + "</registry>"; };
  const struct {
    const char* what;
    std::string text;
    const char* says;
  } cases[] = {
      {"not XML", "garbage", "registry.xml"},
      {"truncated", "<registry version=\"1\"><key name=\"a\">", "at byte"},
      {"wrong root", "<hive version=\"1\"/>", "root element"},
      {"no version", "<registry/>", "no version"},
      {"future version", "<registry version=\"2\"/>", "format version '2'"},
      {"unknown element", doc("<thing/>"), "unknown element <thing>"},
      {"text in a key", doc("<key name=\"a\">hello</key>"), "text"},
      {"key without name", doc("<key/>"), "no name"},
      {"empty key name", doc("<key name=\"\"/>"), "empty"},
      {"backslash in key name", doc("<key name=\"a\\b\"/>"), "cannot hold"},
      {"duplicate key in other case", doc("<key name=\"a\"/><key name=\"A\"/>"), "appears twice"},
      {"duplicate value",
       doc("<value name=\"v\" type=\"REG_SZ\" data=\"1\"/><value name=\"V\" type=\"REG_SZ\" data=\"2\"/>"),
       "appears twice"},
      {"value without data", doc("<value name=\"v\" type=\"REG_SZ\"/>"), "lacks"},
      {"unknown type", doc("<value name=\"v\" type=\"REG_BINARY\" data=\"00\"/>"), "REG_BINARY"},
      {"negative dword", doc("<value name=\"v\" type=\"REG_DWORD\" data=\"-1\"/>"), "not a number"},
      {"dword overflow", doc("<value name=\"v\" type=\"REG_DWORD\" data=\"4294967296\"/>"), "not a number"},
      {"hex dword", doc("<value name=\"v\" type=\"REG_DWORD\" data=\"0x10\"/>"), "not a number"},
      {"control character in value", doc("<value name=\"v\" type=\"REG_SZ\" data=\"&#1;\"/>"), "control"},
      {"unknown attribute", doc("<key name=\"a\" extra=\"1\"/>"), "unknown attribute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegTree tree;
    // Kept is there to show that a failed Parse leaves the target alone; only a successful parse
    // replaces it.
    ASSERT_TRUE(tree.CreateKey("Kept").IsOk());
    const os::Status status = RegTree::Parse(c.text, "/x/registry.xml", &tree);
    EXPECT_EQ(status.Code(), Error::kRegistryCorrupt);
    // Each message must quote the file name given to Parse and contain the case's own fragment.
    EXPECT_NE(status.Text().find("'/x/registry.xml' is corrupt"), std::string::npos) << status.Text();
    EXPECT_NE(status.Text().find(c.says), std::string::npos) << status.Text();
    EXPECT_TRUE(tree.CheckKey("Kept").IsOk());  // untouched
  }
}

TEST(RegTree, RefusesReferencesAndCharactersXmlForbids) {
  // The root is on line 1, so a fragment's first line is line 2.
  auto doc = [](std::string body) { return "<registry version=\"1\">\n" + body + "\n</registry>"; };
  const std::string nul = "the character reference '&#0;' stands for the control character U+0000";
  const std::string undefined =
      "the entity reference '&lol9;' is not defined (only &amp; &lt; &gt; &quot; &apos; are)";
  const std::string notAllowed = ", which XML 1.0 does not allow";
  const struct {
    const char* what;
    std::string text;
    std::string says;
  } cases[] = {
      {"&#0; in a key name", doc("<key name=\"{1111&#0;zzz}\"/>"), nul + notAllowed + " at line 2"},
      {"&#x0; in a value name",
       doc("<key name=\"k\">\n<value name=\"a&#x0;b\" type=\"REG_SZ\" data=\"\"/></key>"),
       "the character reference '&#x0;' stands for the control character U+0000" + notAllowed + " at line 3"},
      {"&#1; in data", doc("<value name=\"v\" type=\"REG_SZ\" data=\"a&#1;\"/>"),
       "the character reference '&#1;' stands for the control character U+0001" + notAllowed + " at line 2"},
      {"&#0; in REG_DWORD data", doc("\n<value name=\"v\" type=\"REG_DWORD\" data=\"1&#0;2\"/>"),
       nul + notAllowed + " at line 3"},
      {"undefined entity in a key name", doc("<key name=\"&lol9;\"/>"), undefined + " at line 2"},
      {"undefined entity in data", doc("<value name=\"v\" type=\"REG_EXPAND_SZ\" data=\"x&lol9;\"/>"),
       undefined + " at line 2"},
      {"&#0; in text", doc("<key name=\"k\">&#0;</key>"), nul + notAllowed + " at line 2"},
      {"stray ampersand", doc("<value name=\"R & D\" type=\"REG_SZ\" data=\"\"/>"),
       "an '&' starts no entity or character reference (write '&amp;' for the character itself) at line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegTree tree;
    ASSERT_TRUE(tree.CreateKey("Kept").IsOk());
    const os::Status status = RegTree::Parse(c.text, "/x/registry.xml", &tree);
    EXPECT_EQ(status.Code(), Error::kRegistryCorrupt);
    // Here the whole message is compared, so its wording and the reported line number are both
    // fixed.
    EXPECT_EQ(status.Text(), "registry file '/x/registry.xml' is corrupt: " + c.says);
    EXPECT_TRUE(tree.CheckKey("Kept").IsOk());  // untouched
  }

  // The references XML allows still read as the characters they stand for.
  RegTree tree;
  // Allowed references decode as expected: &#65; is A, &#x263A; is U+263A, &#9; is a tab, and
  // &#x10FFFF; is the highest code point.
  ASSERT_TRUE(
      RegTree::Parse(doc("<key name=\"R&amp;D &#65;&#x263A;\"><value name=\"&lt;v&gt;\" type=\"REG_SZ\" "
                         "data=\"&quot;&apos;&#9;&#x10FFFF;\"/></key>"),
                     "test", &tree)
          .IsOk());
  std::vector<std::string> names;
  ASSERT_TRUE(tree.EnumSubKeys("", &names).IsOk());
  EXPECT_EQ(names, std::vector<std::string>{"R&D A\u263A"});
  RegValue value;
  ASSERT_TRUE(tree.QueryValue("R&D A\u263A", "<v>", &value).IsOk());
  EXPECT_EQ(value, RegValue::Sz("\"'\t\U0010FFFF"));
}

TEST(RegTree, BoundsWhatAHostileDocumentCanMakeItAllocate) {
  RegTree tree;
  // Nesting far past the limit (the parser itself does not recurse).
  std::string deep = "<registry version=\"1\">";
  // The 100000 open keys pass the 512-level limit, and the message names that limit.
  for (int i = 0; i < 100000; ++i) deep += "<key name=\"k\">";
  for (int i = 0; i < 100000; ++i) deep += "</key>";
  deep += "</registry>";
  os::Status status = RegTree::Parse(deep, "deep", &tree);
  EXPECT_EQ(status.Code(), Error::kRegistryCorrupt);
  EXPECT_NE(status.Text().find("deeper than 512"), std::string::npos) << status.Text();

  // Too many nodes in a file under the size limit.
  std::string wide = "<registry version=\"1\">";
  // 100001 sibling keys is one past the node limit, while the assert below keeps the text under
  // kMaxStoreBytes, so the node count trips first.
  for (int i = 0; i < 100001; ++i) wide += "<key name=\"" + std::to_string(i) + "\"/>";
  wide += "</registry>";
  ASSERT_LT(wide.size(), os::kMaxStoreBytes);
  status = RegTree::Parse(wide, "wide", &tree);
  EXPECT_EQ(status.Code(), Error::kRegistryCorrupt);
  EXPECT_NE(status.Text().find("100000"), std::string::npos) << status.Text();

  // Larger than the size limit: refused before parsing.
  status = RegTree::Parse(std::string(os::kMaxStoreBytes + 1, ' '), "big", &tree);
  EXPECT_EQ(status.Code(), Error::kRegistryCorrupt);
  EXPECT_NE(status.Text().find("8 MiB"), std::string::npos) << status.Text();
}

}  // namespace
