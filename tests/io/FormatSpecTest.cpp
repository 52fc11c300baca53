/*
 * Tests the format-string tokenizer and the parsers for single conversions. WriteTokens and
 * ReadTokens run the whole-format tokenizers and turn each token's start and length into the text
 * it covers, paired with its kind, so the expectations read as text rather than offsets. OneWrite
 * and OneRead parse one conversion and expect it to consume the whole string, then return the spec
 * so its fields can be checked. The cases cover literal runs, "%%", list, block, enum and scanset
 * conversions, and formats that must be refused. The last test covers the digit check for each
 * base.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/engine/FormatSpec.h"

namespace {

using namespace orx::fmt;

// The defaulted == lets EXPECT_EQ compare whole token vectors. The operator<< below makes gtest
// print a mismatch as kind:"text".
struct TokenText {
  int32_t kind;
  std::string text;
  bool operator==(const TokenText&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TokenText& t) {
  return os << t.kind << ":\"" << t.text << '"';
}

// The specs are thrown away here. On failure, the tokens cut before the bad conversion are still
// returned, as the last check of TextThatStartsNoConversionFails shows.
std::vector<TokenText> WriteTokens(const std::string& format, HRESULT* hr = nullptr) {
  std::vector<Token> tokens;
  std::vector<WriteSpec> specs;
  HRESULT result = TokenizeWriteFormat(format, tokens, specs);
  if (hr) *hr = result;
  std::vector<TokenText> out;
  // Each token is rebuilt from its start and length. For example, the second token of "ARB:MAP %d"
  // starts at 8 with length 2 and reads back as "%d".
  for (const Token& t : tokens) out.push_back({t.kind, format.substr(t.start, t.length)});
  return out;
}

std::vector<TokenText> ReadTokens(const std::string& format, HRESULT* hr = nullptr) {
  std::vector<Token> tokens;
  std::vector<ReadSpec> specs;
  HRESULT result = TokenizeReadFormat(format, tokens, specs);
  if (hr) *hr = result;
  std::vector<TokenText> out;
  for (const Token& t : tokens) out.push_back({t.kind, format.substr(t.start, t.length)});
  return out;
}

// This uses EXPECT, not ASSERT, so a conversion that stops early is reported and its partly filled
// spec is still returned.
WriteSpec OneWrite(const std::string& format) {
  WriteSpec s;
  EXPECT_EQ(MatchWriteToken(format, s), format.size()) << format;
  return s;
}

ReadSpec OneRead(const std::string& format) {
  ReadSpec s;
  EXPECT_EQ(MatchReadToken(format, s), format.size()) << format;
  return s;
}

TEST(FormatSpec, WriteFormatsCutIntoTokens) {
  struct Case {
    std::string format;
    std::vector<TokenText> tokens;
  };
  // Kind 0 is literal text. "%%" comes out as its own kind-0 token between the runs around it,
  // while a line feed does not split a literal.
  const Case cases[] = {
      {"ARB:MAP %d,%0.15lg,%0.15lg",
       {{0, "ARB:MAP "}, {1, "%d"}, {0, ","}, {3, "%0.15lg"}, {0, ","}, {3, "%0.15lg"}}},
      {"%{TorvaneOrx4nDataFormatEnum},6$Ss", {{12, "%{TorvaneOrx4nDataFormatEnum},6$Ss"}}},
      {"%0@3.15lg", {{3, "%0@3.15lg"}}},
      {"%$BQs", {{9, "%$BQs"}}},
      {"50%% OK", {{0, "50"}, {0, "%%"}, {0, " OK"}}},
      {"%,3d", {{2, "%,3d"}}},
      {"%bd%b", {{1, "%bd"}, {5, "%b"}}},
      {"%0*.*d", {{1, "%0*.*d"}}},
      {"%(;)3d%(s)*ld", {{2, "%(;)3d"}, {2, "%(s)*ld"}}},
      {"%5$Slb%3hB%2!olhy", {{5, "%5$Slb"}, {6, "%3hB"}, {7, "%2!olhy"}}},
      {"%-3c%-6qs", {{8, "%-3c"}, {9, "%-6qs"}}},
      {"%{ VARIANT_BOOL }s%{Gate}(,)$Sqs", {{11, "%{ VARIANT_BOOL }s"}, {12, "%{Gate}(,)$Sqs"}}},
      {"%(,)$S$Bqs%,2Id", {{10, "%(,)$S$Bqs"}, {2, "%,2Id"}}},
      {"A\nB", {{0, "A\nB"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // hr starts at a failure code, so passing needs the tokenizer to store S_OK itself.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(WriteTokens(c.format, &hr), c.tokens);
    EXPECT_EQ(hr, S_OK);
  }
}

TEST(FormatSpec, ReadFormatsCutIntoTokens) {
  struct Case {
    std::string format;
    std::vector<TokenText> tokens;
  };
  const Case cases[] = {
      {"%,$Sle", {{4, "%,$Sle"}}},
      {"%@3(,)$Sle", {{4, "%@3(,)$Sle"}}},
      {"%(,)$S$Bs", {{12, "%(,)$S$Bs"}}},
      {"%$Slb", {{5, "%$Slb"}}},
      {"%d,%$Ct", {{1, "%d"}, {0, ","}, {9, "%$Ct"}}},
      {"%$C[^,],%d,%d", {{11, "%$C[^,]"}, {0, ","}, {1, "%d"}, {0, ","}, {1, "%d"}}},
      {"%{VARIANT_BOOL}[^\n]", {{14, "%{VARIANT_BOOL}[^\n]"}}},
      {"%lf;%lf", {{3, "%lf"}, {0, ";"}, {3, "%lf"}}},
      {"%#$Cs%*d%#c%T", {{10, "%#$Cs"}, {1, "%*d"}, {7, "%#c"}, {8, "%T"}}},
      {"%{Gate}Qs%{Gate}*,5$Ss", {{13, "%{Gate}Qs"}, {15, "%{Gate}*,5$Ss"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(ReadTokens(c.format, &hr), c.tokens);
    EXPECT_EQ(hr, S_OK);
  }
}

// Every one of these formats starts a conversion the parser cannot finish. Each must give
// E_UNEXPECTED, and hr starts at S_OK so that value has to be written.
TEST(FormatSpec, TextThatStartsNoConversionFails) {
  const char* writes[] = {"AB%k", "AB%", "%.d", "%{}s", "%(x)d", "%,(;)d", "%@Xd"};
  for (const char* f : writes) {
    SCOPED_TRACE(f);
    HRESULT hr = S_OK;
    WriteTokens(f, &hr);
    EXPECT_EQ(hr, E_UNEXPECTED);
  }
  const char* reads[] = {"%k", "x%", "%[abc", "%(,)c", "%{X}d", "%#", "%(q)d"};
  for (const char* f : reads) {
    SCOPED_TRACE(f);
    HRESULT hr = S_OK;
    ReadTokens(f, &hr);
    EXPECT_EQ(hr, E_UNEXPECTED);
  }
  HRESULT hr = S_OK;
  EXPECT_EQ(WriteTokens("AB%k", &hr), (std::vector<TokenText>{{0, "AB"}}));  // the tokens before stay
}

TEST(FormatSpec, WriteConversionsParseTheirParts) {
  // Here "0" is the flag, "@3" the form, ".15" a literal precision, "l" the size and "g" the
  // letter.
  const WriteSpec real = OneWrite("%0@3.15lg");
  EXPECT_TRUE(real.zero);
  EXPECT_EQ(real.form, '3');
  EXPECT_EQ(real.precision.source, NumSource::Value);
  EXPECT_EQ(real.precision.value, 15);
  EXPECT_EQ(real.size, 'l');
  EXPECT_EQ(real.letter, 'g');

  const WriteSpec stars = OneWrite("%-0*.*d");
  EXPECT_TRUE(stars.minus && stars.zero);
  EXPECT_EQ(stars.width.source, NumSource::Arg);
  EXPECT_EQ(stars.precision.source, NumSource::Arg);

  // The digits before "$S" give the count (6), and "$S" marks a SAFEARRAY argument.
  const WriteSpec list = OneWrite("%{TorvaneOrx4nDataFormatEnum},6$Ss");
  EXPECT_EQ(list.kind, WriteKind::EnumList);
  EXPECT_EQ(list.enumName, "TorvaneOrx4nDataFormatEnum");
  EXPECT_EQ(list.separator, ',');
  EXPECT_EQ(list.count.value, 6);
  EXPECT_TRUE(list.safeArray);

  struct Sep {
    const char* format;
    char separator;
  };
  // The letters s, t, r and n stand for space, tab, carriage return and line feed. Punctuation
  // stands for itself.
  for (const Sep& c : {Sep{"%(s)d", ' '}, Sep{"%(t)d", '\t'}, Sep{"%(r)d", '\r'}, Sep{"%(n)d", '\n'},
                       Sep{"%(;)d", ';'}, Sep{"%(:)d", ':'}, Sep{"%(,)d", ','}}) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(OneWrite(c.format).separator, c.separator);
  }

  // After "!o" the first "l" is the byte order and the second the size. With one "l" ("%2!oly")
  // the size stays 0.
  const WriteSpec raw = OneWrite("%2!olly");
  EXPECT_EQ(raw.byteOrder, 'l');
  EXPECT_EQ(raw.size, 'l');
  EXPECT_EQ(OneWrite("%2!oly").size, 0);
  EXPECT_EQ(OneWrite("%{ VARIANT_BOOL }s").enumName, "VARIANT_BOOL");
}

TEST(FormatSpec, ReadConversionsParseTheirParts) {
  // Read separators are a set, and the letters expand the same way, so "(,st)" gives ", \t".
  const ReadSpec list = OneRead("%(,st)$S$Bs");
  EXPECT_EQ(list.kind, ReadKind::StringList);
  EXPECT_EQ(list.separators, ", \t");
  EXPECT_EQ(list.count.source, NumSource::None);
  EXPECT_EQ(list.strKind, 'B');
  EXPECT_TRUE(list.safeArray);

  // The leading "*" sets suppress. Each later "#" makes the width or the count come from an
  // argument.
  const ReadSpec hashed = OneRead("%*#,#d");
  EXPECT_TRUE(hashed.suppress);
  EXPECT_EQ(hashed.width.source, NumSource::Arg);
  EXPECT_EQ(hashed.count.source, NumSource::Arg);

  const ReadSpec scan = OneRead("%$C[^,]");
  EXPECT_EQ(scan.set.StopChar(), ',');
  EXPECT_EQ(scan.strKind, 'C');

  // StopChar gives -1 for a set that is not a single negated character. "%[^,]" above gives ','.
  const ReadSpec set = OneRead("%[a-z#]");
  EXPECT_EQ(set.set.StopChar(), -1);
  EXPECT_TRUE(set.set.Accepts('q'));
  EXPECT_TRUE(set.set.Accepts('#'));  // a "#" inside a set is a member, not an argument
  EXPECT_FALSE(set.set.Accepts('Q'));
  EXPECT_EQ(set.width.source, NumSource::None);

  const ReadSpec notSet = OneRead("%[^;,]");
  EXPECT_TRUE(notSet.set.Accepts('a'));
  EXPECT_FALSE(notSet.set.Accepts(';'));
  EXPECT_FALSE(notSet.set.Accepts(','));
  EXPECT_FALSE(notSet.set.Accepts('\0'));

  // The digit right after "@" is the form, so "%@312d" reads as form '3' and width 12.
  const ReadSpec modifier = OneRead("%@312d");
  EXPECT_EQ(modifier.form, '3');
  EXPECT_EQ(modifier.width.value, 12);
}

TEST(FormatSpec, DigitsOfEachBase) {
  struct Case {
    char c;
    int base;
    bool digit;
  };
  // The last case shows that '1' is no digit in base 3, the only base outside 2, 8, 10 and 16
  // tried here.
  const Case cases[] = {{'1', 2, true},   {'2', 2, false},  {'7', 8, true},  {'8', 8, false},
                        {'9', 10, true},  {'a', 10, false}, {'f', 16, true}, {'F', 16, true},
                        {'g', 16, false}, {'1', 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.c) + " base " + std::to_string(c.base));
    EXPECT_EQ(IsDigitInBase(c.c, c.base), c.digit);
  }
}

}  // namespace
