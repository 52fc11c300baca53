/*
 * Checks the block reader against replies made of '#', a digit count, that many length digits and
 * the data, and against '#0' blocks that run to the message's end. Each case is fed in every chunk
 * size from one to ten bytes. The test then compares the result after the last feed, the result of
 * Finish, the data handed out across all feeds and the bytes consumed, so a split inside the
 * header or the data must change none of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/engine/BlockReader.h"

namespace {

using orx::BlockReader;
using orx::ScanResult;

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Turns a result into its name so that a failed comparison prints words; '?' covers a value
// outside the enum.
const char* Name(ScanResult r) {
  switch (r) {
    case ScanResult::Complete:
      return "Complete";
    case ScanResult::NeedMore:
      return "NeedMore";
    case ScanResult::Invalid:
      return "Invalid";
  }
  return "?";
}

struct BlockCase {
  std::string reply;
  ScanResult fed;       // after the whole reply was fed
  ScanResult finished;  // after Finish (the message ended there)
  std::string data;     // the data handed out
  size_t used;          // bytes consumed of the reply
};

// Feeds the reply in chunks of `chunk` bytes; stops feeding once the reader
// is no longer NeedMore.
void FeedInChunks(const BlockCase& c, size_t chunk) {
  // The cap of 1000 bytes makes the 1001-byte case be refused and the 1000-byte case be accepted.
  BlockReader reader(1000);
  std::string data;
  size_t used = 0;
  ScanResult r = ScanResult::NeedMore;
  // Feeding stops at the first result other than NeedMore, so bytes after a complete block are
  // never offered; an empty reply skips the loop and stays NeedMore.
  for (size_t pos = 0; pos < c.reply.size() && r == ScanResult::NeedMore; pos += chunk) {
    const std::string piece = c.reply.substr(pos, chunk);
    size_t n = 0;
    std::span<const uint8_t> out;
    r = reader.Feed(AsBytes(piece), &n, &out);
    data.append(reinterpret_cast<const char*>(out.data()), out.size());
    used += n;
    if (r == ScanResult::NeedMore) {
      EXPECT_EQ(n, piece.size());
    }
  }
  EXPECT_STREQ(Name(r), Name(c.fed));
  EXPECT_STREQ(Name(reader.Finish()), Name(c.finished));
  EXPECT_EQ(data, c.data);
  EXPECT_EQ(used, c.used);
}

TEST(BlockReader, EveryCaseInEveryChunkSize) {
  // A refused length is expected to stop the count early: '#9999999999' is refused after six
  // bytes, once its first four length digits already exceed the cap of 1000.
  const BlockCase cases[] = {
      {"#15ABCDE\n", ScanResult::Complete, ScanResult::Complete, "ABCDE", 8},
      {"#212" + std::string(12, 'x') + "tail", ScanResult::Complete, ScanResult::Complete,
       std::string(12, 'x'), 16},
      {"#10\n", ScanResult::Complete, ScanResult::Complete, "", 3},
      {"#0ABC\n", ScanResult::NeedMore, ScanResult::Complete, "ABC\n", 6},
      {"#15AB", ScanResult::NeedMore, ScanResult::Invalid, "AB", 5},  // short: never complete
      {"#3", ScanResult::NeedMore, ScanResult::Invalid, "", 2},       // header cut
      {"#", ScanResult::NeedMore, ScanResult::Invalid, "", 1},
      {"", ScanResult::NeedMore, ScanResult::Invalid, "", 0},
      {"x#15", ScanResult::Invalid, ScanResult::Invalid, "", 0},
      {"#A12", ScanResult::Invalid, ScanResult::Invalid, "", 1},
      {"#2A1", ScanResult::Invalid, ScanResult::Invalid, "", 2},
      {"#-5", ScanResult::Invalid, ScanResult::Invalid, "", 1},
      {"#41001" + std::string(1001, 'y'), ScanResult::Invalid, ScanResult::Invalid, "", 6},  // over the cap
      {"#9999999999", ScanResult::Invalid, ScanResult::Invalid, "", 6},
      {"#41000" + std::string(1000, 'z'), ScanResult::Complete, ScanResult::Complete, std::string(1000, 'z'),
       1006},
  };
  for (const BlockCase& c : cases) {
    for (size_t chunk = 1; chunk <= 10; ++chunk) {
      SCOPED_TRACE("\"" + c.reply.substr(0, 16) + "\" in chunks of " + std::to_string(chunk));
      FeedInChunks(c, chunk);
    }
  }
}

TEST(BlockReader, ReportsTheHeader) {
  BlockReader reader(100);
  size_t used = 0;
  std::span<const uint8_t> data;
  EXPECT_EQ(reader.Feed(AsBytes("#212"), &used, &data), ScanResult::NeedMore);
  EXPECT_TRUE(reader.HeaderComplete());
  EXPECT_FALSE(reader.Indefinite());
  EXPECT_EQ(reader.Length(), 12u);
  EXPECT_EQ(reader.Remaining(), 12u);
}

}  // namespace
