// What a C client gets for the replies an instrument may give, end to end over TCP against a scripted
// instrument: a value followed by white space is VI_SUCCESS with the value; a reply cut short is
// IVI_ERROR_UNEXPECTED_RESPONSE and hands out nothing; a reply the driver cannot read fails with a
// tvorx4n_GetError text that quotes it; NaN and infinities are refused before anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DriverSessionFixture.h"
#include "input/TorvaneOrx4nInput.h"
#include "support/ScriptedTcpPeer.h"

namespace {

using ivictest::TakeSessionError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr ViReal64 kUntouched = -777;

class ReplyStatuses : public ivictest::DriverSession {
 protected:
  // A session on a scripted instrument: "*IDN?" is answered, every other query with the reply set for it.
  ViSession OpenOnPeer(const std::string& options = "") {
    m_peer = std::make_unique<orxtest::ScriptedTcpPeer>(
        [this](const std::string& message) -> std::optional<orxtest::ScriptedTcpPeer::Reply> {
          if (message == "*IDN?") return orxtest::ScriptedTcpPeer::Reply{"TORVANE,ORX650NT,SIM000001,1.00\n"};
          std::lock_guard lock(m_mutex);
          const auto found = m_replies.find(message);
          if (found == m_replies.end()) return std::nullopt;
          return orxtest::ScriptedTcpPeer::Reply{found->second};
        });
    return Open(m_peer->Resource(), options);
  }
  // The bytes the instrument sends for the query, its line feed included.
  void Reply(const std::string& query, const std::string& bytes) {
    std::lock_guard lock(m_mutex);
    m_replies[query] = bytes;
  }
  // What the instrument received since the last call, without "*IDN?".
  std::vector<std::string> Received() {
    std::vector<std::string> received;
    const auto messages = m_peer->Messages();
    for (std::size_t i = m_seen; i < messages.size(); ++i)
      if (messages[i].text != "*IDN?") received.push_back(messages[i].text);
    m_seen = messages.size();
    return received;
  }

 private:
  std::unique_ptr<orxtest::ScriptedTcpPeer> m_peer;
  std::mutex m_mutex;
  std::map<std::string, std::string> m_replies;
  std::size_t m_seen = 0;
};

using Single = ViStatus (*)(ViSession, ViConstString, ViInt32, ViReal64*);

// Measure, Read and Fetch deliver a value that a CR, blanks or tabs follow, with VI_SUCCESS.
TEST_F(ReplyStatuses, AReadingFollowedByWhiteSpaceIsASuccess) {
  const ViSession vi = OpenOnPeer();
  const struct {
    const char* name;
    Single function;
    const char* query;
  } functions[] = {
      {"tvorx4n_Measure", &tvorx4n_Measure, "MEAS:CURR?"},
      {"tvorx4n_Read", &tvorx4n_Read, "READ:CURR?"},
      {"tvorx4n_Fetch", &tvorx4n_Fetch, "FETC:CURR?"},
  };
  for (const auto& f : functions) {
    for (const char* reply : {"1.5\r\n", "1.5 \n", "1.5\t \r\n", "1.5\n"}) {
      SCOPED_TRACE(std::string(f.name) + " <- " + reply);
      Reply(f.query, reply);
      ViReal64 value = kUntouched;
      EXPECT_EQ(f.function(vi, "", TorvaneOrx4nMeasurementCurrent, &value), VI_SUCCESS)
          << TakeSessionError(vi).text;
      EXPECT_EQ(value, 1.5);
      EXPECT_THAT(Received(), ElementsAre(f.query));
    }
  }
}

// Each of the nine min/max functions: a reply that ends before the maximum is
// IVI_ERROR_UNEXPECTED_RESPONSE with a text that quotes it, and neither variable changes; the whole reply,
// white space after it, gives both. The functions are checked against the input's min/max rows.
TEST_F(ReplyStatuses, AMinMaxReplyCutShortHandsOutNothing) {
  using MinMax = ViStatus (*)(ViSession, ViConstString, ViReal64*, ViReal64*);
  const std::map<std::string, MinMax> functions = {
      {"QueryCurrentLimitMinMax", &tvorx4n_QueryCurrentLimitMinMax},
      {"QueryPowerLimitMinMax", &tvorx4n_QueryPowerLimitMinMax},
      {"QueryVoltageLevelMinMax", &tvorx4n_QueryVoltageLevelMinMax},
      {"QueryConductanceMinMax", &tvorx4n_QueryConductanceMinMax},
      {"QuerySlewRateMinMax", &tvorx4n_QuerySlewRateMinMax},
      {"QueryInputCutoffCapacityMinMax", &tvorx4n_QueryInputCutoffCapacityMinMax},
      {"QueryInputCutoffEnergyMinMax", &tvorx4n_QueryInputCutoffEnergyMinMax},
      {"QueryInputCutoffVoltageMinMax", &tvorx4n_QueryInputCutoffVoltageMinMax},
      {"QueryInputCutoffElapsedTimeMinMax", &tvorx4n_QueryInputCutoffElapsedTimeMinMax},
  };
  const ViSession vi = OpenOnPeer();
  std::set<std::string> rows;
  for (const orx::RowTable& table : TorvaneOrx4nInput::RowTables()) {
    for (const orx::MemberRow* row : table.rows) {
      if (row->hook != orx::HookKind::QueryMinMax) continue;
      const std::string member(row->memberName);
      rows.insert(member);
      const auto found = functions.find(member);
      if (found == functions.end()) {
        ADD_FAILURE() << "no C function for " << member;
        continue;
      }
      const std::string query(row->command);
      SCOPED_TRACE(member + " " + query);
      for (const char* cut : {"5", "5;", " 5 "}) {
        SCOPED_TRACE(cut);
        Reply(query, std::string(cut) + "\n");
        ViReal64 min = kUntouched;
        ViReal64 max = kUntouched;
        EXPECT_EQ(found->second(vi, "", &min, &max), IVI_ERROR_UNEXPECTED_RESPONSE);
        EXPECT_EQ(min, kUntouched);
        EXPECT_EQ(max, kUntouched);
        const ivictest::SessionError error = TakeSessionError(vi);
        EXPECT_EQ(error.code, IVI_ERROR_UNEXPECTED_RESPONSE);
        EXPECT_EQ(error.text,
                  "TorvaneOrx4n: Unexpected response from the instrument.\r\nMethod ITorvaneOrx4nInput." +
                      member + " received the reply '" + cut + "', which ends before its last value.");
        EXPECT_THAT(Received(), ElementsAre(query));
      }
      Reply(query, "5;6 \r\n");
      ViReal64 min = kUntouched;
      ViReal64 max = kUntouched;
      EXPECT_EQ(found->second(vi, "", &min, &max), VI_SUCCESS) << TakeSessionError(vi).text;
      EXPECT_EQ(min, 5);
      EXPECT_EQ(max, 6);
      EXPECT_THAT(Received(), ElementsAre(query));
    }
  }
  std::set<std::string> named;
  for (const auto& [member, function] : functions) named.insert(member);
  EXPECT_EQ(rows, named);
}

// A reply the driver cannot read keeps its status (VI_ERROR) and leaves a text that names the member and
// quotes the reply, escaped and cut to 64 bytes; the caller's variable stays.
TEST_F(ReplyStatuses, AnUnreadableReplyFailsWithATextThatQuotesIt) {
  const ViSession vi = OpenOnPeer();
  const std::string head =
      "TorvaneOrx4n: Method ITorvaneOrx4nInput.Measure could not read the instrument's reply ";
  const struct {
    std::string reply;  // without its line feed
    std::string quoted;
  } cases[] = {
      {"1e999", "'1e999'"},
      {"nan", "'nan'"},
      {"--5", "'--5'"},
      {"", "''"},
      {"\x01\xfeGARBAGE\xff", "'\\x01\\xfeGARBAGE\\xff'"},
      {"it's\tX\r", "'it\\'s\\tX\\r'"},
      {std::string(100, 'Z'), "'" + std::string(59, 'Z') + "...'"},
      {std::string(30, '\x7f'), "'" +
                                    [] {
                                      std::string s;
                                      for (int i = 0; i < 14; ++i) s += "\\x7f";
                                      return s;
                                    }() +
                                    "...'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    Reply("MEAS:VOLT?", c.reply + "\n");
    ViReal64 value = kUntouched;
    EXPECT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value), VI_ERROR);
    EXPECT_EQ(value, kUntouched);
    const ivictest::SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, VI_ERROR);
    EXPECT_EQ(error.text, head + c.quoted + ".");
    EXPECT_LE(c.quoted.size(), 64u);
    EXPECT_THAT(Received(), ElementsAre("MEAS:VOLT?"));
  }
}

// NaN and infinities given to a C function's real parameter are IVI_ERROR_INVALID_VALUE, and the
// instrument receives nothing.
TEST_F(ReplyStatuses, NonFiniteValuesNeverReachTheInstrument) {
  const ViSession vi = OpenOnPeer("RangeCheck=false");
  const ViReal64 nan = std::numeric_limits<ViReal64>::quiet_NaN();
  const ViReal64 inf = std::numeric_limits<ViReal64>::infinity();
  EXPECT_EQ(tvorx4n_SetCurrentLimit(vi, "", nan), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(TakeSessionError(vi).text,
            "TorvaneOrx4n: Invalid value 'nan' for method 'put_CurrentLimit', parameter 'val'.");
  EXPECT_EQ(tvorx4n_ConfigureCurrentSine(vi, "", 1, 10, -inf), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(TakeSessionError(vi).text,
            "TorvaneOrx4n: Invalid value '-inf' for method 'ConfigureCurrentSine', parameter 'Amplitude'.");
  EXPECT_EQ(tvorx4n_ConfigureCurrentPulse(vi, "", 1, 2, inf, 50), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(TakeSessionError(vi).text,
            "TorvaneOrx4n: Invalid value 'inf' for method 'ConfigureCurrentPulse', parameter 'Frequency'.");
  // The instrument got nothing before this query.
  Reply("MEAS:CURR?", "0\n");
  ViReal64 value = kUntouched;
  EXPECT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementCurrent, &value), VI_SUCCESS);
  EXPECT_THAT(Received(), ElementsAre("MEAS:CURR?"));
}

}  // namespace
