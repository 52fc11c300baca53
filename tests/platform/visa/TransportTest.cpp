#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// A source that never runs dry and never ends a message (/dev/zero: NULs
// without end) stops a read at the deadline, looked at after every read that
// brought bytes, and not at the read's count long after. Both sizes of read:
// through the input buffer and straight into the caller's memory.
TEST(ReadMessage, ASourceThatNeverRunsDryStopsAtTheDeadline) {
  const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const EndRule rule{true, '\n', 0};
  for (const size_t size : {size_t{1000}, fdio::kDirectRead, size_t{64} << 20}) {
    SCOPED_TRACE(size);
    // Reads of `size` bytes, as a caller that reads on while the count is
    // reached, by a deadline that has passed.
    std::vector<uint8_t> out(size);
    InputBuffer input;
    std::string detail;
    const Deadline passed = Deadline::At(Deadline::Clock::now());
    IoResult result{IoStatus::kCountReached, 0};
    size_t total = 0;
    for (int read = 0; read < 3 && result.status == IoStatus::kCountReached; ++read) {
      result = fdio::ReadMessage(fd, input, out, rule, passed, detail);
      total += result.count;
    }
    EXPECT_EQ(result.status, IoStatus::kTimeout);
    EXPECT_LE(total, 2 * std::max(size, fdio::kReadChunk));
    EXPECT_EQ(detail, "no complete reply before the timeout");
  }
  ::close(fd);
}

// The drain before a query takes whatever the peer sent and sees a peer that
// has closed; the look before a setting sees a closed peer without taking a
// byte, also when bytes it sent wait unread.
TEST(DrainAndPeerClosed, TellAClosedPeerFromOneThatIsThere) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  InputBuffer input;
  EXPECT_TRUE(fdio::DrainInput(pair[0], input, true));  // nothing there
  EXPECT_FALSE(fdio::PeerClosed(pair[0]));
  ASSERT_EQ(::send(pair[1], "unasked\n", 8, 0), 8);
  EXPECT_FALSE(fdio::PeerClosed(pair[0]));
  EXPECT_TRUE(fdio::DrainInput(pair[0], input, true));  // dropped
  uint8_t byte = 0;
  EXPECT_LT(::recv(pair[0], &byte, 1, MSG_DONTWAIT), 0);
  ASSERT_EQ(::send(pair[1], "late\n", 5, 0), 5);
  ::close(pair[1]);
  EXPECT_TRUE(fdio::PeerClosed(pair[0]));
  EXPECT_EQ(::recv(pair[0], &byte, 1, MSG_DONTWAIT | MSG_PEEK), 1);  // the look took nothing
  EXPECT_FALSE(fdio::DrainInput(pair[0], input, true));
  ::close(pair[0]);
}

}  // namespace
}  // namespace visa
