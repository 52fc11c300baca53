// The runs of the member harness (MemberHarness.h), for the one file that
// instantiates the harness for a fixture.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/MemberHarness.h"

namespace orxtest {

// A folder of its own under the temporary folder, removed with everything in it.
class HarnessFolder {
 public:
  HarnessFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orx-members-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    m_path = pattern;
  }
  HarnessFolder(const HarnessFolder&) = delete;
  HarnessFolder& operator=(const HarnessFolder&) = delete;
  ~HarnessFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

 private:
  std::string m_path;
};

template <class Fixture>
void MemberHarness<Fixture>::SendDirect(const std::string& message) {
  const com::Bstr text = com::Bstr::FromUtf8(message + "\n");
  ASSERT_EQ(this->template Face<ITorvaneOrx4nSystem>()->WriteString(text.Get()), S_OK);
}

template <class Fixture>
std::string MemberHarness<Fixture>::AskDirect(const std::string& query) {
  SendDirect(query);
  BSTR reply = nullptr;
  EXPECT_THAT(this->template Face<ITorvaneOrx4nSystem>()->ReadString(&reply), Succeeds());
  std::string text = com::Bstr(reply).ToUtf8();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

template <class Fixture>
void MemberHarness<Fixture>::Sync() {
  // The reply "1" to "*OPC?" comes only after the instrument has handled every earlier message, so
  // the messages sent before this are complete when it returns.
  EXPECT_EQ(AskDirect("*OPC?"), "1");
}

template <class Fixture>
std::vector<std::string> MemberHarness<Fixture>::Wire() const {
  std::vector<std::string> messages;
  for (std::string& message : this->Sent())
    if (message != "*ESR?") messages.push_back(std::move(message));
  return messages;
}

template <class Fixture>
void MemberHarness<Fixture>::OnTheWire(const std::vector<PropertyCase>& table) {
  // Each case runs on just the first model that FirstModelFor picks for it. `run` counts those
  // runs, so the check at the end finds a case that no model took.
  std::size_t run = 0;
  for (const SeriesModel& on : kSeriesModels) {
    SCOPED_TRACE(on.model);
    ReplyPeer peer(IdentityOf(on));
    std::size_t seen = 0;
    // Returns the messages the peer has received since the last call and moves `seen` past them.
    // The call just after Initialize throws away the identity exchange.
    auto sentSince = [&] {
      const std::vector<std::string> messages = peer.Messages();
      std::vector<std::string> sent(messages.begin() + static_cast<std::ptrdiff_t>(seen), messages.end());
      seen = messages.size();
      return sent;
    };
    ASSERT_EQ(this->Initialize(peer.Resource(), false, false, ""), S_OK);
    (void)sentSince();
    for (const PropertyCase& c : table) {
      if (FirstModelFor(c) != &on) continue;
      SCOPED_TRACE(c.key);
      ++run;
      // A case needs a query, a typical reply and at least one put, because each one is sent or
      // compared below.
      if (!c.query || !c.reply || c.puts.empty()) {
        ADD_FAILURE() << "a case without a query, a typical reply or a put";
        continue;
      }
      // The wire should show each put's text in table order, followed by the query. For example,
      // puts sending "A 1" and "A 2" give {"A 1", "A 2", query}. Rejected puts add nothing to this
      // list.
      std::vector<std::string> expected;
      for (const PutCase& p : c.puts) {
        EXPECT_EQ(Put(c, p.value), S_OK) << p.value;
        expected.push_back(p.sent);
      }
      for (const Rejected& r : c.rejected)
        EXPECT_THAT(Put(c, r.value),
                    FailsWith(kInvalidValue, InvalidValueText(r.text, Member(c, "put_"), "val")));
      // The get's reply comes after every earlier message has arrived.
      peer.SetReply(c.reply);
      double value = 0;
      EXPECT_EQ(Get(c, &value), S_OK);
      EXPECT_EQ(value, c.parsed);
      expected.push_back(c.query);
      EXPECT_THAT(sentSince(), ::testing::ElementsAreArray(expected));
      // The bad reply must fail the get with an unexpected-response error. The query must still be
      // the only message that get sent.
      if (c.badReply) {
        peer.SetReply(c.badReply);
        EXPECT_THAT(
            Get(c, &value),
            FailsWith(kUnexpectedResponse, ::testing::HasSubstr("Unexpected response from the instrument")));
        EXPECT_THAT(sentSince(), ::testing::ElementsAre(std::string(c.query)));
      }
    }
    Close();
  }
  EXPECT_EQ(run, table.size()) << "a property that every model refuses";
}

template <class Fixture>
void MemberHarness<Fixture>::WhileSimulating(const std::vector<PropertyCase>& table) {
  for (const SeriesModel& on : kSeriesModels) {
    SCOPED_TRACE(on.model);
    ASSERT_EQ(InitializeSimulatedAs(on), S_OK);
    for (const PropertyCase& c : table) {
      if (c.refused & on.bit) continue;
      SCOPED_TRACE(c.key);
      if (c.puts.empty()) {
        ADD_FAILURE() << "a case without a put";
        continue;
      }
      // Starting from kUntouched lets the check below see that the failed get wrote 0 to its
      // output.
      double value = kUntouched;
      if (!c.simulated) {
        // The session that a simulating driver never opened refuses the exchange.
        EXPECT_THAT(Get(c, &value), FailsWithCode(kNotInitialized));
        EXPECT_EQ(value, 0);
        for (const PutCase& p : c.puts) EXPECT_THAT(Put(c, p.value), FailsWithCode(kNotInitialized));
        // The range check comes before the exchange.
        for (const Rejected& r : c.rejected)
          EXPECT_THAT(Put(c, r.value),
                      FailsWith(kInvalidValue, InvalidValueText(r.text, Member(c, "put_"), "val")));
        continue;
      }
      EXPECT_EQ(Get(c, &value), S_OK);
      EXPECT_EQ(value, c.simDefault);
      for (const PutCase& p : c.puts) {
        EXPECT_EQ(Put(c, p.value), S_OK) << p.value;
        EXPECT_EQ(Get(c, &value), S_OK);
        EXPECT_EQ(value, p.value);
      }
      for (const Rejected& r : c.rejected) {
        EXPECT_THAT(Put(c, r.value),
                    FailsWith(kInvalidValue, InvalidValueText(r.text, Member(c, "put_"), "val")));
        EXPECT_EQ(Get(c, &value), S_OK);
        // A rejected put must leave the value from the last accepted put in place.
        EXPECT_EQ(value, c.puts.back().value);
      }
    }
    ASSERT_EQ(this->template Face<IIviDriverUtility>()->Reset(), S_OK);
    ExpectDefaults(table, on, "after Reset");
    for (const PropertyCase& c : table) {
      // Sets the last put value again, so the InvalidateAllAttributes check starts from the values
      // set by the puts, not from the state Reset left.
      if (!(c.refused & on.bit) && c.simulated && !c.puts.empty()) {
        EXPECT_EQ(Put(c, c.puts.back().value), S_OK) << c.key;
      }
    }
    ASSERT_EQ(this->template Face<IIviDriverOperation>()->InvalidateAllAttributes(), S_OK);
    ExpectDefaults(table, on, "after InvalidateAllAttributes");
    Close();
  }
}

template <class Fixture>
void MemberHarness<Fixture>::GateMatrix(const std::vector<PropertyCase>& table) {
  for (const SeriesModel& on : kSeriesModels) {
    SCOPED_TRACE(on.model);
    ASSERT_EQ(InitializeSimulatedAs(on), S_OK);
    for (const PropertyCase& c : table) {
      SCOPED_TRACE(c.key);
      if (c.puts.empty()) {
        ADD_FAILURE() << "a case without a put";
        continue;
      }
      const std::string get = Member(c, "get_");
      const std::string put = Member(c, "put_");
      const bool refused = (c.refused & on.bit) != 0;
      EXPECT_THAT(Get(c, nullptr), FailsWith(kNullPointer, NullPointerText(get)));
      double value = kUntouched;
      const double putValue = c.rejected.empty() ? c.puts.front().value : c.rejected.front().value;
      if (refused) {
        EXPECT_THAT(Get(c, &value), FailsWith(kModelNotSupported, NotSupportedText(get)));
        EXPECT_EQ(value, 0);
        EXPECT_THAT(Put(c, putValue), FailsWith(kModelNotSupported, NotSupportedText(put)));
      } else {
        // On a supported model, an out-of-range put fails with invalid value before the simulation
        // gate. In-range calls succeed only when the property is simulated.
        EXPECT_EQ(Get(c, &value), c.simulated ? S_OK : kNotInitialized);
        EXPECT_EQ(Put(c, putValue), !c.rejected.empty() ? kInvalidValue
                                    : c.simulated       ? S_OK
                                                        : kNotInitialized);
      }
    }
    Close();
  }
}

template <class Fixture>
void MemberHarness<Fixture>::AgainstTheSimulator(const std::vector<PropertyCase>& table,
                                                 const SimulatorRun& how) {
  std::size_t run = 0;
  for (const SeriesModel& on : kSeriesModels) {
    std::vector<const PropertyCase*> cases;
    for (const PropertyCase& c : table)
      if ((how.model ? how.model : FirstModelFor(c)) == &on) cases.push_back(&c);
    if (cases.empty()) continue;
    SCOPED_TRACE(on.model);
    HarnessFolder folder;
    RestartSimulator(on, folder / "sim.log");
    ASSERT_EQ(this->InitializeOnSimulator(false, false, how.queryStatus ? "QueryInstrStatus=true" : ""),
              S_OK);
    // Status checking clears the instrument's status first.
    std::vector<std::string> expected;
    if (how.queryStatus) expected.push_back("> *CLS");
    // Initialization asks for the identity, and the simulator answers with the model's identity
    // string.
    expected.insert(expected.end(), {"> *IDN?", "< " + IdentityOf(on)});
    for (const std::string& message : how.setup) {
      SendDirect(message);
      expected.push_back("> " + message);
    }
    if (!how.setup.empty()) {
      // Syncing after the setup puts the setup messages and the "*OPC?" exchange in the log before
      // any case runs.
      Sync();
      expected.insert(expected.end(), {"> *OPC?", "< 1"});
    }
    for (const PropertyCase* c : cases) {
      SCOPED_TRACE(c->key);
      ++run;
      EXPECT_FALSE(c->refused & on.bit) << "refused on the model of the run";
      std::size_t echoed = 0;
      // Only puts with an echo run here. Each one logs three lines: the put's text, the query, and
      // the echoed reply.
      for (const PutCase& p : c->puts) {
        if (!p.echo) continue;
        ++echoed;
        EXPECT_EQ(Put(*c, p.value), S_OK) << p.value;
        double value = kUntouched;
        EXPECT_EQ(Get(*c, &value), S_OK);
        EXPECT_EQ(value, p.value);
        expected.insert(expected.end(),
                        {std::string("> ") + p.sent, std::string("> ") + (c->query ? c->query : ""),
                         std::string("< ") + p.echo});
      }
      EXPECT_NE(echoed, 0u) << "a case without a put for the simulator";
    }
    Close();
    // The log is read only after Close, once the session has stopped sending.
    std::vector<std::string> logged;
    std::ifstream log(folder / "sim.log");
    for (std::string line; std::getline(log, line);) {
      // A status poll and its answer.
      if (how.queryStatus && line == "> *ESR?") {
        // Skips the answer only when the next line is a received one, starting with '<'.
        if (log.peek() == '<') std::getline(log, line);
        continue;
      }
      logged.push_back(line);
    }
    EXPECT_THAT(logged, ::testing::ElementsAreArray(expected));
  }
  EXPECT_EQ(run, table.size());
}

template <class Fixture>
void MemberHarness<Fixture>::WithoutKeyword(const std::vector<Unlisted>& cases, const std::string& options) {
  for (const SeriesModel& on : kSeriesModels) {
    std::vector<const Unlisted*> here;
    for (const Unlisted& c : cases)
      if (FirstModelFor(*c.property) == &on) here.push_back(&c);
    if (here.empty()) continue;
    SCOPED_TRACE(on.model);
    ASSERT_EQ(InitializeSimulatedAs(on, options), S_OK);
    for (const Unlisted* u : here) {
      const PropertyCase& c = *u->property;
      SCOPED_TRACE(std::string(c.key) + " simulated");
      if (c.simulated) {
        EXPECT_EQ(Put(c, u->value), S_OK);
        double value = 0;
        EXPECT_EQ(Get(c, &value), S_OK);
        EXPECT_EQ(value, u->value);
      } else {
        EXPECT_THAT(Put(c, u->value),
                    FailsWith(kInvalidValue, InvalidValueText(u->text, Member(c, "put_"), "nVal")));
      }
    }
    Close();
    RestartSimulator(on);
    ASSERT_EQ(this->InitializeOnSimulator(false, false, options), S_OK);
    for (const Unlisted* u : here) {
      const PropertyCase& c = *u->property;
      SCOPED_TRACE(c.key);
      // Clearing the transcript for each case makes Sent() hold only this case's traffic.
      this->ForgetTranscript();
      EXPECT_THAT(Put(c, u->value),
                  FailsWith(kInvalidValue, InvalidValueText(u->text, Member(c, "put_"), "nVal")));
      double value = 0;
      EXPECT_EQ(Get(c, &value), S_OK);
      EXPECT_THAT(this->Sent(), ::testing::ElementsAre(std::string(c.query ? c.query : "")));
    }
    Close();
  }
}

template <class Fixture>
void MemberHarness<Fixture>::Replies(const std::vector<ReplyCase>& cases) {
  for (const SeriesModel& on : kSeriesModels) {
    std::vector<const ReplyCase*> here;
    for (const ReplyCase& c : cases)
      if (FirstModelFor(*c.property) == &on) here.push_back(&c);
    if (here.empty()) continue;
    SCOPED_TRACE(on.model);
    ReplyPeer peer(IdentityOf(on));
    ASSERT_EQ(this->Initialize(peer.Resource(), false, false, ""), S_OK);
    for (const ReplyCase* c : here) {
      SCOPED_TRACE(std::string(c->property->key) + " <- " + c->reply);
      peer.SetReply(c->reply);
      double value = kUntouched;
      const HRESULT hr = Get(*c->property, &value);
      if (c->parsed) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(value, *c->parsed);
      } else {
        EXPECT_THAT(
            hr, FailsWith(kUnexpectedResponse,
                          ::testing::AllOf(::testing::HasSubstr("Unexpected response from the instrument"),
                                           ::testing::HasSubstr("Unexpected value"))));
      }
    }
    Close();
  }
}

template <class Fixture>
void MemberHarness<Fixture>::ExpectDefaults(const std::vector<PropertyCase>& table, const SeriesModel& on,
                                            const char* when) {
  for (const PropertyCase& c : table) {
    // Refused and unsimulated properties have no simulated default, so they are skipped.
    if ((c.refused & on.bit) || !c.simulated) continue;
    SCOPED_TRACE(std::string(c.key) + " " + when);
    double value = kUntouched;
    EXPECT_EQ(Get(c, &value), S_OK);
    EXPECT_EQ(value, c.simDefault);
  }
}

}  // namespace orxtest
