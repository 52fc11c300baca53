#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/engine/ResponseFraming.h"

namespace {

using orx::ResponseFraming;

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A block of 16 data bytes, the sixth a line feed.
const std::string kBlockData("\x01\x02\x03\x04\x05\n\x07\x08\x09\x0b\x0c\x0d\x0e\x0f\x10\x11", 16);

struct FramingCase {
  const char* name;
  std::string bytes;
  int ended;            // responses that end within the bytes
  bool inResponse;      // a response is still going on after them
  bool endUnknown;      // ... inside an indefinite block or one longer than 100 bytes
  uint64_t blockLeft;   // data bytes of a definite block still to come
  bool indefiniteSeen;  // an indefinite block started on the way
};

const std::vector<FramingCase>& Cases() {
  static const std::vector<FramingCase> cases = {
      {"a number", "+1.500000E+00\n", 1, false, false, 0, false},
      {"two lines", "1.5\n99\n", 2, false, false, 0, false},
      {"an empty line", "\n", 1, false, false, 0, false},
      {"a reply without its end", "12.5", 0, true, false, 0, false},
      {"a list", "+1.0,+2.0,+3.0\n", 1, false, false, 0, false},
      {"a block with a line feed in its data", "#216" + kBlockData + "\n", 1, false, false, 0, false},
      {"a block cut after its line feed", "#216" + kBlockData.substr(0, 6), 0, true, false, 10, false},
      {"a block cut in its header", "#21", 0, true, false, 0, false},
      {"a block, then the next reply", "#216" + kBlockData + "\n1.5\n", 2, false, false, 0, false},
      {"an empty block", "#10\n", 1, false, false, 0, false},
      {"a block after other elements", "1,2;#13a\nb\n", 1, false, false, 0, false},
      {"a block after a blank", "1, #13\n\n\n\n", 1, false, false, 0, false},
      {"a hash inside an element is text", "SN#12\n", 1, false, false, 0, false},
      {"a hexadecimal number is text", "#H1F\n", 1, false, false, 0, false},
      {"a hash alone", "#\n", 1, false, false, 0, false},
      {"a header cut by the terminator", "#5\n", 1, false, false, 0, false},
      {"a header with a letter", "#2A9\n", 1, false, false, 0, false},
      {"a string with separators and a hash", "+0,\"No error; #15abcde\"\n", 1, false, false, 0, false},
      {"a block header after a doubled quote is string", "\"a\"\"b,#15abc\"\n", 1, false, false, 0, false},
      {"a string never closed ends at the terminator", "\"abc\n", 1, false, false, 0, false},
      {"an indefinite block ends at the terminator", std::string("#0\x01\x02\n", 5), 1, false, false, 0,
       true},
      {"an indefinite block not ended", std::string("#0\x01\x02", 4), 0, true, true, 0, true},
      {"a block longer than the longest waited for", "#3101abc\n1\n", 0, true, true, 0, false},
      {"the longest block waited for", "#3100" + std::string(100, '\n') + "\n", 1, false, false, 0, false},
  };
  return cases;
}

// The replies to a query whose read format holds no block: text to the
// terminator, whatever "#" they hold.
const std::vector<FramingCase>& TextCases() {
  static const std::vector<FramingCase> cases = {
      {"an identity whose serial number is a block header", "TORVANE,ORX650NT,#211,1.00\n", 1, false, false,
       0, false},
      {"an identity whose serial number announces a huge block", "TORVANE,ORX650NT,#9999999999,1.00\n", 1,
       false, false, 0, false},
      {"a block header at the start", "#211\n", 1, false, false, 0, false},
      {"a hash inside an element", "SN#12\n", 1, false, false, 0, false},
      {"an indefinite block header", std::string("#0\x01\x02\n", 5), 1, false, false, 0, false},
      {"a block's line feed ends the response", "#216" + kBlockData + "\n", 2, false, false, 0, false},
      {"a reply without its end", "A,#211,B", 0, true, false, 0, false},
  };
  return cases;
}

// Feeds the bytes in chunks of every size, so that every state meets the end
// of a chunk; the same bytes framed as text where the query reads no block.
TEST(ResponseFraming, TellsWhereResponsesEndAtEverySplit) {
  const struct {
    orx::ReplyFraming framing;
    const std::vector<FramingCase>& cases;
  } tables[] = {{orx::ReplyFraming::Blocks, Cases()}, {orx::ReplyFraming::Text, TextCases()}};
  for (const auto& table : tables) {
    for (const FramingCase& c : table.cases) {
      for (size_t chunk = 1; chunk <= std::max<size_t>(c.bytes.size(), 1); ++chunk) {
        SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
        ResponseFraming framing('\n', 100);
        framing.SetReplyFraming(table.framing);
        int ended = 0;
        bool indefiniteSeen = false;
        for (size_t at = 0; at < c.bytes.size(); at += chunk) {
          ended += framing.Feed(AsBytes(std::string_view(c.bytes).substr(at, chunk)));
          indefiniteSeen = framing.TakeIndefiniteSeen() || indefiniteSeen;
        }
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(framing.InResponse(), c.inResponse);
        EXPECT_EQ(framing.EndUnknown(), c.endUnknown);
        EXPECT_EQ(framing.BlockRemaining(), c.blockLeft);
        EXPECT_EQ(indefiniteSeen, c.indefiniteSeen);
      }
    }
  }
}

// A block that started under block framing goes on by its length when the
// framing turns to text; Reset keeps the framing.
TEST(ResponseFraming, TheFramingHoldsForResponsesFedAfterItIsSet) {
  ResponseFraming framing;
  EXPECT_EQ(framing.GetReplyFraming(), orx::ReplyFraming::Blocks);
  EXPECT_EQ(framing.Feed(AsBytes("#15a\n")), 0);
  framing.SetReplyFraming(orx::ReplyFraming::Text);
  EXPECT_EQ(framing.Feed(AsBytes("b\nc\n")), 1);
  EXPECT_EQ(framing.Feed(AsBytes("#13\n")), 1);
  framing.Reset();
  EXPECT_EQ(framing.GetReplyFraming(), orx::ReplyFraming::Text);
  EXPECT_EQ(framing.Feed(AsBytes("#211\n")), 1);
  EXPECT_FALSE(framing.InResponse());
}

// The transport's END ends the response in progress whatever its framing;
// between responses it ends nothing.
TEST(ResponseFraming, EndOfMessageEndsTheResponseInProgress) {
  ResponseFraming framing;
  EXPECT_EQ(framing.EndOfMessage(), 0);
  EXPECT_EQ(framing.Feed(AsBytes("#0\x01\x02")), 0);
  EXPECT_TRUE(framing.EndUnknown());
  EXPECT_EQ(framing.EndOfMessage(), 1);
  EXPECT_FALSE(framing.InResponse());
  EXPECT_EQ(framing.Feed(AsBytes("#15ab")), 0);
  EXPECT_EQ(framing.EndOfMessage(), 1);
  EXPECT_EQ(framing.Feed(AsBytes("#9999999999\n\n")), 0);  // longer than any block waited for
  EXPECT_EQ(framing.EndOfMessage(), 1);
  EXPECT_EQ(framing.Feed(AsBytes("1\n")), 1);  // what follows is a response of its own
}

// Another terminator; and Reset forgets a response in progress.
TEST(ResponseFraming, FollowsItsTerminatorAndStartsOverOnReset) {
  ResponseFraming framing('\r');
  EXPECT_EQ(framing.Feed(AsBytes("1.5\n2\r")), 1);
  EXPECT_EQ(framing.Feed(AsBytes("#13\r\r\r\r")), 1);
  EXPECT_EQ(framing.Feed(AsBytes("#18abc")), 0);
  EXPECT_EQ(framing.BlockRemaining(), 5u);
  framing.Reset();
  EXPECT_FALSE(framing.InResponse());
  EXPECT_EQ(framing.Feed(AsBytes("de\r")), 1);
}

}  // namespace
