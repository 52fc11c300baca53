// The block header writer against the block reader: every header written
// reads back as the length it announced.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "io/engine/BlockHeader.h"
#include "io/engine/BlockReader.h"

namespace {

// Each length is written as a header and fed, header alone, to a reader whose cap is the largest
// length, so the maximum case is accepted too.
TEST(BlockHeader, EveryLengthReadsBackThroughTheBlockReader) {
  struct Case {
    uint64_t length;
    const char* text;
  };
  const Case cases[] = {
      {0, "#10"}, {9, "#19"}, {10, "#210"}, {4096, "#44096"}, {orx::kMaxBlockBytes, "#9999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const orx::BlockHeader header(c.length);
    EXPECT_EQ(header.Text(), c.text);
    orx::BlockReader reader(orx::kMaxBlockBytes);
    const std::string bytes(header.Text());
    size_t used = 0;
    std::span<const uint8_t> data;
    const orx::ScanResult result =
        reader.Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, &used, &data);
    // With no data bytes fed, only the zero length is done at the header's end; every other length
    // still waits for its data.
    EXPECT_EQ(result, c.length == 0 ? orx::ScanResult::Complete : orx::ScanResult::NeedMore);
    EXPECT_EQ(used, bytes.size());
    EXPECT_TRUE(reader.HeaderComplete());
    EXPECT_EQ(reader.Length(), c.length);
  }
}

}  // namespace
