#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ReadHarness.h"
#include "io/engine/FormattedIo.h"
#include "io/engine/ParsedFormat.h"
#include "support/Matchers.h"

namespace {

using orx::IoArgList;
using orx::ParsedReadFormat;
using orx::ParsedWriteFormat;
using orxtest::FailsWithCode;
using orxtest::Succeeds;

TEST(ParsedFormat, ParsesOnceAndRunsLikeTheText) {
  const ParsedWriteFormat command(":VOLT %0.15lg;:CURR:RANG %d");
  EXPECT_THAT(command.Status(), Succeeds());
  EXPECT_EQ(command.Text(), ":VOLT %0.15lg;:CURR:RANG %d");
  EXPECT_EQ(command.Specs().size(), 4u);
  for (double volts : {1.5, 1e-7}) {
    SCOPED_TRACE(volts);
    std::string parsed, text;
    EXPECT_THAT(CFormattedIo::FormatToString(parsed, nullptr, command, {volts, 3}), Succeeds());
    EXPECT_THAT(CFormattedIo::FormatToString(text, nullptr, command.Text(), {volts, 3}), Succeeds());
    EXPECT_EQ(parsed, text);
  }

  const ParsedReadFormat response("%lf,%d");
  orxtest::LendingReply reply("2.5E+01,7", 4096);
  double d = 0;
  int32_t n = 0;
  IoArgList args{&d, &n};
  EXPECT_EQ(CFormattedIo::VScanf(&reply, nullptr, response, args), S_OK);
  EXPECT_EQ(d, 25.0);
  EXPECT_EQ(n, 7);
}

TEST(ParsedFormat, BadFormatKeepsItsFailureAndWritesNothing) {
  const ParsedWriteFormat bad("VOLT %k");
  EXPECT_THAT(bad.Status(), FailsWithCode(E_UNEXPECTED));
  EXPECT_TRUE(bad.Specs().empty());
  std::string out;
  EXPECT_THAT(CFormattedIo::FormatToString(out, nullptr, bad, {1}), FailsWithCode(E_UNEXPECTED));
  EXPECT_EQ(out, "");

  const ParsedReadFormat badRead("%k");
  orxtest::LendingReply reply("1", 0);
  IoArgList none;
  EXPECT_THAT(CFormattedIo::VScanf(&reply, nullptr, badRead, none), FailsWithCode(E_UNEXPECTED));
  EXPECT_EQ(reply.Rest(), "1");

  IoArgList args;
  EXPECT_THAT(CFormattedIo::VPrintf(nullptr, nullptr, ParsedWriteFormat("x"), args),
              FailsWithCode(E_INVALIDARG));
  EXPECT_THAT(CFormattedIo::VScanf(nullptr, nullptr, ParsedReadFormat("x"), args),
              FailsWithCode(E_INVALIDARG));
}

// A row asks for its template once and keeps it; the same text gives the
// same shared form. Write and read formats are kept apart.
TEST(ParsedFormat, GetSharesTheCachedForm) {
  const auto first = ParsedWriteFormat::Get(":FUNC %{TorvaneOrx4nFunctionModeEnum}s");
  const auto again = ParsedWriteFormat::Get(std::string(":FUNC %{TorvaneOrx4nFunctionModeEnum}s"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(first.use_count(), 0);  // cached forms live as long as the process: nothing to count
  EXPECT_EQ(first->Specs().size(), 2u);

  const auto read = ParsedReadFormat::Get(":FUNC %{TorvaneOrx4nFunctionModeEnum}s");
  EXPECT_NE(static_cast<const void*>(read.get()), static_cast<const void*>(first.get()));
  EXPECT_EQ(read->Specs().size(), 2u);
}

// A text longer than the cache takes is parsed for each use and never kept,
// so texts built from client data cannot fill the cache with long formats.
TEST(ParsedFormat, LongTextsStayOutOfTheCache) {
  const std::string longCommand = ":PROG:NAME \"" + std::string(orx::kMaxCachedFormatText, 'N') + "\"";
  const size_t before = orx::CachedFormatCount<orx::fmt::WriteSpec>();
  const auto parsed = ParsedWriteFormat::Get(longCommand);
  EXPECT_EQ(parsed.use_count(), 1);  // owned by the caller alone
  EXPECT_EQ(parsed->Text(), longCommand);
  std::string out;
  EXPECT_THAT(CFormattedIo::FormatToString(out, nullptr, longCommand, {}), Succeeds());
  EXPECT_EQ(out, longCommand);
  EXPECT_EQ(orx::CachedFormatCount<orx::fmt::WriteSpec>(), before);
}

}  // namespace
