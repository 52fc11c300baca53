#include <gtest/gtest.h>

#include <string_view>

#include "io/engine/StringReader.h"

namespace {

constexpr HRESULT kMore = S_IO_MORE_DATA;

// A reply in a string lends all of its rest, which reaches the end of the
// reply: the whole view may be consumed, but no more, and only while the
// loan lasts; what follows reads as the end of the reply.
TEST(StringReader, LendsTheRestToTheEnd) {
  CStringReader reply("12.5");
  char ch = 0;
  ASSERT_EQ(reply.ReadChar(&ch), kMore);
  EXPECT_EQ(reply.PeekBuffered(), "2.5");
  EXPECT_TRUE(reply.LendsToTheEnd());
  EXPECT_EQ(reply.ConsumeBuffered(4), E_INVALIDARG);
  EXPECT_EQ(reply.Rest(), "2.5");
  EXPECT_EQ(reply.ConsumeBuffered(3), S_OK);
  EXPECT_EQ(reply.Rest(), "");
  EXPECT_FALSE(reply.LendsToTheEnd());
  EXPECT_EQ(reply.PushBack(), S_OK);
  EXPECT_EQ(reply.ReadChar(&ch), S_OK);
  EXPECT_EQ(ch, '5');
  EXPECT_EQ(reply.ReadChar(&ch), E_UNEXPECTED);

  // A call in between ends the loan.
  CStringReader other("abc");
  EXPECT_EQ(other.PeekBuffered(), "abc");
  ASSERT_EQ(other.ReadChar(&ch), kMore);
  EXPECT_EQ(other.ConsumeBuffered(1), E_INVALIDARG);
  EXPECT_EQ(other.Rest(), "bc");
}

}  // namespace
