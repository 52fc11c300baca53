// The formatted I/O engine against the C library on the same text. Pairs
// share a suffix (BM_FormatInt / BM_SnprintfInt ...), so a script can divide
// their times:
// - formatting an int, a double, an enum keyword and a 100-element list with
//   an SCPI command template into a reused string, the template given as
//   text (found in the format cache); the ...Parsed forms run a template that
//   the caller parsed once, as a member row does;
// - reading a reply of 1,000 comma-separated numbers through the session's
//   read buffer, against strtod and std::from_chars loops over the same text;
// - reading one short reply ("12.5") from a string, as the driver scans a
//   query's reply, against std::from_chars;
// - reading one short integer reply ("42") with "%d" from a string, under
//   the formatted I/O API's rules and under a member's (which also take the
//   NR3 form), against std::from_chars.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/engine/FormattedIo.h"
#include "io/engine/StringReader.h"
#include "io/session/InstrBuffer.h"
#include "support/FakeCallbacks.h"
#include "support/FakeTransport.h"

namespace {

constexpr int kListLength = 100;
constexpr int kReplyLength = 1000;

// The keywords of an instrument function, as the driver's enum table holds them.
class FunctionKeywords final : public IEnumFormatter {
 public:
  [[nodiscard]] HRESULT FormatEnumValue(const std::string&, int32_t value, std::string& keyword) override {
    if (value < 0 || static_cast<size_t>(value) >= kKeywords.size()) return E_INVALIDARG;
    keyword = kKeywords[static_cast<size_t>(value)];
    return S_OK;
  }
  [[nodiscard]] HRESULT ParseEnumValue(const std::string&, const std::string&, int32_t*) override {
    return E_NOTIMPL;
  }
  int32_t GetMaxKeywordLength(const std::string&) override { return 10; }

  static constexpr std::array<const char*, 4> kKeywords = {"CURRent", "VOLTage", "RESistance", "POWer"};
};

// Values that vary a little from call to call, so that no branch predictor
// learns one number.
constexpr std::array<int32_t, 4> kInts = {12345, -7, 250000, 42};
constexpr std::array<double, 4> kDoubles = {1.5, 12.345678901234, -0.000125, 3.0e-7};

void BM_FormatInt(benchmark::State& state) {
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    if (FAILED(CFormattedIo::FormatToString(out, nullptr, ":CURR:RANG %d", {kInts[i++ & 3]}))) {
      state.SkipWithError("format failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatInt);

void BM_FormatIntParsed(benchmark::State& state) {
  static const auto kCommand = orx::ParsedWriteFormat::Get(":CURR:RANG %d");
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    if (FAILED(CFormattedIo::FormatToString(out, nullptr, *kCommand, {kInts[i++ & 3]}))) {
      state.SkipWithError("format failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatIntParsed);

void BM_SnprintfInt(benchmark::State& state) {
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, ":CURR:RANG %d", kInts[i++ & 3]);
    out.assign(buf, static_cast<size_t>(n));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SnprintfInt);

void BM_FormatDouble(benchmark::State& state) {
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    if (FAILED(CFormattedIo::FormatToString(out, nullptr, ":VOLT %0.15lg", {kDoubles[i++ & 3]}))) {
      state.SkipWithError("format failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatDouble);

void BM_FormatDoubleParsed(benchmark::State& state) {
  static const auto kCommand = orx::ParsedWriteFormat::Get(":VOLT %0.15lg");
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    if (FAILED(CFormattedIo::FormatToString(out, nullptr, *kCommand, {kDoubles[i++ & 3]}))) {
      state.SkipWithError("format failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatDoubleParsed);

void BM_SnprintfDouble(benchmark::State& state) {
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, ":VOLT %0.15lg", kDoubles[i++ & 3]);
    out.assign(buf, static_cast<size_t>(n));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SnprintfDouble);

void BM_FormatEnum(benchmark::State& state) {
  FunctionKeywords keywords;
  std::string out;
  int32_t i = 0;
  for (auto _ : state) {
    out.clear();
    if (FAILED(CFormattedIo::FormatToString(out, &keywords, ":FUNC %{TorvaneOrx4nFunctionModeEnum}s",
                                            {i++ & 3}))) {
      state.SkipWithError("format failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatEnum);

void BM_FormatEnumParsed(benchmark::State& state) {
  static const auto kCommand = orx::ParsedWriteFormat::Get(":FUNC %{TorvaneOrx4nFunctionModeEnum}s");
  FunctionKeywords keywords;
  std::string out;
  int32_t i = 0;
  for (auto _ : state) {
    out.clear();
    if (FAILED(CFormattedIo::FormatToString(out, &keywords, *kCommand, {i++ & 3}))) {
      state.SkipWithError("format failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatEnumParsed);

void BM_SnprintfEnum(benchmark::State& state) {
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, ":FUNC %s", FunctionKeywords::kKeywords[i++ & 3]);
    out.assign(buf, static_cast<size_t>(n));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SnprintfEnum);

std::vector<double> ListValues() {
  std::vector<double> values(kListLength);
  for (int i = 0; i < kListLength; ++i) values[static_cast<size_t>(i)] = 0.125 * i + 1.0 / (i + 3);
  return values;
}

void BM_FormatList100(benchmark::State& state) {
  const std::vector<double> values = ListValues();
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (FAILED(CFormattedIo::FormatToString(out, nullptr, ":LIST:CURR %0.15,100lg", {values.data()}))) {
      state.SkipWithError("format failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kListLength);
}
BENCHMARK(BM_FormatList100);

void BM_SnprintfList100(benchmark::State& state) {
  const std::vector<double> values = ListValues();
  std::string out;
  for (auto _ : state) {
    char buf[4096];
    int n = std::snprintf(buf, sizeof buf, ":LIST:CURR ");
    for (int i = 0; i < kListLength; ++i) {
      n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), i ? ",%0.15lg" : "%0.15lg",
                         values[static_cast<size_t>(i)]);
    }
    out.assign(buf, static_cast<size_t>(n));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kListLength);
}
BENCHMARK(BM_SnprintfList100);

// A reply of 1,000 readings in the NR3 form instruments answer with, such as
// "+1.234567E-01", without its line feed.
std::string ReplyText() {
  std::string reply;
  char buf[32];
  for (int i = 0; i < kReplyLength; ++i) {
    const double value =
        (i % 2 ? -1 : 1) * (1.0 + 0.731 * (i % 97)) * std::array{1e-3, 1e-1, 1.0, 1e2}[i % 4];
    const int n = std::snprintf(buf, sizeof buf, "%s%+.6E", i ? "," : "", value);
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

// A transport that answers every read from one reply, from its start again
// once it has been read to its end.
class ReplayTransport final : public orxtest::FakeTransport {
 public:
  explicit ReplayTransport(std::string reply) : m_reply(std::move(reply)) {}

  [[nodiscard]] HRESULT LowLevelReadNoPoll(BYTE* pBuf, int count, int* read, int32_t) override {
    const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), m_reply.size() - m_position);
    std::memcpy(pBuf, m_reply.data() + m_position, n);
    m_position += n;
    *read = static_cast<int>(n);
    if (m_position < m_reply.size()) return S_IO_MORE_DATA;
    m_position = 0;
    return S_OK;
  }

 private:
  std::string m_reply;
  size_t m_position = 0;
};

void BM_ReadNumbers1000(benchmark::State& state) {
  const std::string reply = ReplyText();
  ReplayTransport transport(reply + "\n");
  orxtest::FakeErrorReporter reporter;
  CInstrBuffer buffer(&transport, &reporter, "\n", "\n");
  std::vector<double> values(kReplyLength);
  for (auto _ : state) {
    int32_t count = kReplyLength;
    orx::IoArgList args{&count, values.data()};
    if (CFormattedIo::VScanf(&buffer, nullptr, "%,#lf", args) != S_OK || count != kReplyLength) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kReplyLength);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_ReadNumbers1000)->Unit(benchmark::kMicrosecond);

void BM_StrtodLoop1000(benchmark::State& state) {
  const std::string reply = ReplyText();
  std::vector<double> values(kReplyLength);
  for (auto _ : state) {
    const char* p = reply.c_str();
    int count = 0;
    while (count < kReplyLength) {
      char* end = nullptr;
      values[static_cast<size_t>(count++)] = std::strtod(p, &end);
      if (end == p) break;
      p = *end == ',' ? end + 1 : end;
    }
    if (count != kReplyLength) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kReplyLength);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_StrtodLoop1000)->Unit(benchmark::kMicrosecond);

void BM_FromCharsLoop1000(benchmark::State& state) {
  const std::string reply = ReplyText();
  std::vector<double> values(kReplyLength);
  for (auto _ : state) {
    const char* p = reply.data();
    const char* const last = reply.data() + reply.size();
    int count = 0;
    while (count < kReplyLength) {
      // from_chars takes no "+": skip it as the C library's parser would read it.
      const char* start = *p == '+' ? p + 1 : p;
      auto [end, ec] = std::from_chars(start, last, values[static_cast<size_t>(count)]);
      if (ec != std::errc()) break;
      ++count;
      p = end < last && *end == ',' ? end + 1 : end;
    }
    if (count != kReplyLength) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kReplyLength);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_FromCharsLoop1000)->Unit(benchmark::kMicrosecond);

// Short replies that vary a little, as a setting read back does.
constexpr std::array<std::string_view, 4> kShortReplies = {"12.5", "-0.000125", "3E-07", "250000"};

void BM_ScanShortReply(benchmark::State& state) {
  static const auto kFormat = orx::ParsedReadFormat::Get("%lf");
  size_t i = 0;
  for (auto _ : state) {
    CStringReader reply(kShortReplies[i++ & 3]);
    double value = 0;
    orx::IoArgList args{&value};
    if (FAILED(CFormattedIo::VScanf(&reply, nullptr, *kFormat, args))) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ScanShortReply);

void BM_FromCharsShortReply(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    const std::string_view reply = kShortReplies[i++ & 3];
    double value = 0;
    if (std::from_chars(reply.data(), reply.data() + reply.size(), value).ec != std::errc()) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_FromCharsShortReply);

// Short integer replies, as a count or a register read back.
constexpr std::array<std::string_view, 4> kShortIntegerReplies = {"42", "-7", "250000", "+1"};

void ScanShortIntegerReplies(benchmark::State& state, ReadRules rules) {
  static const auto kFormat = orx::ParsedReadFormat::Get("%d");
  size_t i = 0;
  for (auto _ : state) {
    CStringReader reply(kShortIntegerReplies[i++ & 3]);
    int32_t value = 0;
    orx::IoArgList args{&value};
    if (FAILED(CFormattedIo::VScanf(&reply, nullptr, *kFormat, args, rules))) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}

void BM_ScanShortIntegerReply(benchmark::State& state) {
  ScanShortIntegerReplies(state, ReadRules::Scanf);
}
BENCHMARK(BM_ScanShortIntegerReply);

void BM_ScanShortIntegerReplyMember(benchmark::State& state) {
  ScanShortIntegerReplies(state, ReadRules::Member);
}
BENCHMARK(BM_ScanShortIntegerReplyMember);

void BM_FromCharsShortIntegerReply(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    std::string_view reply = kShortIntegerReplies[i++ & 3];
    // from_chars takes no "+": skip it as the C library's parser would read it.
    if (!reply.empty() && reply[0] == '+') reply.remove_prefix(1);
    int32_t value = 0;
    if (std::from_chars(reply.data(), reply.data() + reply.size(), value).ec != std::errc()) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_FromCharsShortIntegerReply);

}  // namespace

BENCHMARK_MAIN();
