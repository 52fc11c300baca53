/*
 * Exercises the simulator's SCPI pieces. MessageFramer cuts a byte stream into messages, the same
 * way however the bytes arrive. MessageParser splits one message into program units with headers
 * and parameters. ParseDecimal reads numbers, and the format functions print replies. Frame drives
 * the framer the way a reader would: it feeds each chunk again until the status is NeedMore, and
 * it takes a message for each other status except Overflow.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/simulator/Scpi.h"

namespace orx::sim {
namespace {

// Feeds the stream in chunks of the given size and lists what the framer
// returns: each message, or "<overflow>".
std::vector<std::string> Frame(std::string_view stream, std::size_t chunk, std::size_t limit) {
  MessageFramer framer(limit);
  std::vector<std::string> found;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    std::string_view input = stream.substr(at, chunk);
    for (;;) {
      // Feeding again after a message or an overflow lets one chunk yield several results.
      const MessageFramer::Status status = framer.Feed(input);
      if (status == MessageFramer::Status::NeedMore) break;
      found.push_back(status == MessageFramer::Status::Overflow ? "<overflow>" : framer.TakeMessage());
    }
  }
  return found;
}

TEST(MessageFramer, SplitsTheSameMessagesWhateverTheChunkSize) {
  using namespace std::string_literals;
  // "#18" announces 8 data bytes, so LF, CR, LF, ';', '"', '#', '\'' and 0xff are data, and
  // ";*OPC?" still belongs to that message. In "#14abc\r\n", the 4 data bytes are "abc\r", so only
  // the LF ends the message and the CR stays in it. A CR before an LF outside a block is dropped,
  // as in "CURR 1;CURR?".
  const std::string stream = "CURR 1;CURR?\r\n"s +
                             "ARB:DATA #18\n\r\n;\"#'\xff;*OPC?\n"s +  // block data: LF, CR, quote, '#' ...
                             "ARB:DATA #14abc\r\n"s +                  // a CR inside the block is data
                             "PROG \"x#9;\"\"y\"\n"s +                 // '#' in a string starts no block
                             "PROG \"unbalanced\n"s +                  // an LF ends even an open string
                             "*OPC?\n"s;
  const std::vector<std::string> expected = {
      "CURR 1;CURR?",      "ARB:DATA #18\n\r\n;\"#'\xff;*OPC?",
      "ARB:DATA #14abc\r", "PROG \"x#9;\"\"y\"",
      "PROG \"unbalanced", "*OPC?",
  };
  // Every chunk size from single bytes up to the whole stream must give the same list.
  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Frame(stream, chunk, kMaxMessageBytes), expected);
  }
}

// With a limit of 10, "0123456789" fits exactly, while the 11-byte second message overflows. The
// third message overflows too, but its block is still skipped by its length, so its 20 LF bytes
// start no messages and "*OPC?" comes out whole.
TEST(MessageFramer, DropsAMessageOverTheLimitAndGoesOn) {
  // The block of the third message holds 20 LF bytes.
  const std::string stream = "0123456789\n0123456789A\nARB:DATA #220" + std::string(20, '\n') + "\n*OPC?\n";
  const std::vector<std::string> expected = {"0123456789", "<overflow>", "<overflow>", "*OPC?"};
  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Frame(stream, chunk, 10), expected);
  }
}

TEST(MessageParser, ReadsUnitsHeadersAndParameters) {
  // A leading colon makes the unit rooted. Headers come back in upper case as written ("sour"
  // gives "SOUR"). Spaces around a parameter are trimmed but inner ones are kept ("1.5 A").
  // Doubled quotes become one quote, and "#13" takes exactly 3 bytes, LF included. The empty unit
  // between ";;" yields no unit of its own.
  MessageParser parser(" :sour:CURR:lev 1.5 A , \"a\"\"b\" ,#13x\ny ;; *idn? ;PROG:STEP12:TRAN?");
  ProgramUnit unit;
  ASSERT_FALSE(parser.AtEnd());
  ASSERT_EQ(parser.Next(unit), 0);
  EXPECT_TRUE(unit.rooted);
  ASSERT_EQ(unit.nodes.size(), 3u);
  EXPECT_EQ(unit.nodes[0].name, "SOUR");
  EXPECT_EQ(unit.nodes[2].name, "LEV");
  ASSERT_EQ(unit.params.size(), 3u);
  EXPECT_EQ(unit.params[0].value, "1.5 A");
  EXPECT_EQ(unit.params[1].type, Param::Type::String);
  EXPECT_EQ(unit.params[1].value, "a\"b");
  EXPECT_EQ(unit.params[2].type, Param::Type::Block);
  EXPECT_EQ(unit.params[2].value, "x\ny");

  ASSERT_FALSE(parser.AtEnd());
  ASSERT_EQ(parser.Next(unit), 0);
  EXPECT_TRUE(unit.common);
  EXPECT_TRUE(unit.query);
  EXPECT_EQ(unit.nodes[0].name, "IDN");

  ASSERT_FALSE(parser.AtEnd());
  ASSERT_EQ(parser.Next(unit), 0);
  EXPECT_EQ(unit.nodes[1].name, "STEP");
  // A numeric suffix on a node is read as a number; a node without one reports -1.
  EXPECT_EQ(unit.nodes[1].suffix, 12);
  EXPECT_EQ(unit.nodes[0].suffix, -1);
  EXPECT_TRUE(parser.AtEnd());
}

TEST(Numbers, ReadUnderflowAsZeroAndRefuseOverflow) {
  struct Case {
    std::string_view text;
    bool ok;
    double value;
    std::string_view suffix;
  };
  // Underflow becomes 0 and is accepted, while any overflow is refused. The test is on the whole
  // value, not the exponent alone: "1000e306" is 1e309 and fails, "1000e-313" is the subnormal
  // 1e-310 and is kept, and "0e999" is zero.
  const Case cases[] = {
      {"1e-400", true, 0, ""},
      {"-1E-400", true, 0, ""},
      {"+0.001e-400 mA", true, 0, "mA"},
      {"1000e-313", true, 1e-310, ""},  // a subnormal double is still a value
      {"4.9e-324", true, 4.9e-324, ""},
      {"0e999", true, 0, ""},
      {"1e-99999999999999999999", true, 0, ""},
      {"1e999", false, 0, ""},
      {"-1e999", false, 0, ""},
      {"1000e306", false, 0, ""},
      {"0.0001e313", false, 0, ""},
      {"1e99999999999999999999", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DecimalNumber number = ParseDecimal(c.text);
    EXPECT_EQ(number.ok, c.ok);
    // For a refused number, value and suffix are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(number.value, c.value);
    EXPECT_EQ(number.suffix, c.suffix);
  }
}

TEST(Numbers, PrintInTheInstrumentsForms) {
  // NR3 always carries a sign, six decimals and an exponent of at least two digits, with three
  // when needed (1e100).
  EXPECT_EQ(FormatNr3(1.5), "+1.500000E+00");
  EXPECT_EQ(FormatNr3(-0.0026), "-2.600000E-03");
  EXPECT_EQ(FormatNr3(0), "+0.000000E+00");
  EXPECT_EQ(FormatNr3(3.6e6), "+3.600000E+06");
  EXPECT_EQ(FormatNr3(1e100), "+1.000000E+100");
  EXPECT_EQ(FormatNr1(-1), "-1");
  EXPECT_EQ(QuoteString("a\"b"), "\"a\"\"b\"");
  // A block is '#', the digit count of the length, the length, then the data: 10 bytes give
  // "#210", and empty data gives "#10".
  EXPECT_EQ(FormatBlock(std::string(10, 'x')), "#210xxxxxxxxxx");
  EXPECT_EQ(FormatBlock(""), "#10");
}

}  // namespace
}  // namespace orx::sim
