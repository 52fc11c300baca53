#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/visa/FdIo.h"
#include "platform/visa/Transport.h"

namespace visa {
namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct ScanCase {
  std::string data;
  size_t count;
  EndRule rule;
  MessageEnd result;
  size_t length;
};

TEST(ScanMessage, EndsAtTheFirstTerminatorEndBitOrCount) {
  const EndRule term{true, '\n', 0};
  const EndRule off{false, '\n', 0};
  const EndRule lastBit{false, '\n', 0x80};
  const ScanCase cases[] = {
      {"ab\ncd", 10, term, MessageEnd::kTermChar, 3},
      {"ab\ncd", 10, off, MessageEnd::kNeedMore, 5},
      {"ab\ncd", 5, off, MessageEnd::kCountReached, 5},  // a binary block is not cut at 0x0A
      {"abc\n", 4, term, MessageEnd::kTermChar, 4},      // terminator exactly at the count
      {"abc\nx", 3, term, MessageEnd::kCountReached, 3},
      {"abcd", 4, term, MessageEnd::kCountReached, 4},
      {"abc", 4, term, MessageEnd::kNeedMore, 3},
      {"", 4, term, MessageEnd::kNeedMore, 0},
      {"ab\xC1z", 3, lastBit, MessageEnd::kEnd, 3},  // END exactly at the count
      {"ab\xC1z", 2, lastBit, MessageEnd::kCountReached, 2},
      {"a;b", 9, {true, ';', 0}, MessageEnd::kTermChar, 2},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.data + " count " + std::to_string(c.count));
    const Scan scan = ScanMessage(Bytes(c.data), c.count, c.rule);
    EXPECT_EQ(scan.result, c.result);
    EXPECT_EQ(scan.length, c.length);
  }
}

// Feeds a stream to the input buffer in chunks of every size from 1 to 10 and
// takes messages as a transport does: the result never depends on the split.
TEST(InputBuffer, MessagesDoNotDependOnHowTheBytesArrive) {
  const std::string stream = "first\nsecond\nthird without end";
  const EndRule rule{true, '\n', 0};
  for (size_t chunk = 1; chunk <= 10; ++chunk) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    InputBuffer input;
    std::vector<std::string> messages;
    size_t fed = 0;
    std::vector<uint8_t> out(8);
    for (;;) {
      const Scan scan = ScanMessage(input.Data(), out.size(), rule);
      if (scan.result != MessageEnd::kNeedMore) {
        input.Take(scan.length, out);
        messages.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(scan.length));
        continue;
      }
      if (fed == stream.size()) break;
      const size_t n = std::min(chunk, stream.size() - fed);
      auto room = input.Reserve(64);
      std::copy_n(stream.data() + fed, n, room.data());
      input.Commit(n);
      fed += n;
    }
    const std::vector<std::string> expected = {"first\n", "second\n", "third wi", "thout en"};
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(std::string(input.Data().begin(), input.Data().end()), "d");
  }
}

TEST(Deadline, InfiniteAndExpired) {
  EXPECT_TRUE(Deadline::After(0xFFFFFFFFu).Infinite());
  EXPECT_EQ(Deadline::After(0xFFFFFFFFu).PollMilliseconds(), -1);
  EXPECT_EQ(Deadline::After(0).PollMilliseconds(), 0);
  const Deadline soon = Deadline::After(60000);
  EXPECT_FALSE(soon.Expired());
  EXPECT_GT(soon.PollMilliseconds(), 59000);
}

// A socket's receive timeout stands for the time left when it is the same
// or a little longer, never shorter, and "infinite" only for infinite.
TEST(ReceiveTimeoutFits, SameOrALittleLongerNeverShorter) {
  struct Case {
    int current;
    int wanted;
    bool fits;
  };
  const Case cases[] = {
      {2000, 2000, true},  {2000, 1999, true}, {2000, 1969, true}, {2000, 1968, false},
      {1999, 2000, false}, {2, 1, true},       {3, 1, false},      {-1, 5, false},
      {-1, 0, false},      {0, 0, true},       {0, 2000, false},   {2000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " for " + std::to_string(c.wanted));
    EXPECT_EQ(fdio::ReceiveTimeoutFits(c.current, c.wanted), c.fits);
  }
}

}  // namespace
}  // namespace visa
