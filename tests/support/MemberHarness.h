// The member test harness: a driver's properties as one table of cases, one
// per property (its get and its put), and the runs that every table goes
// through. The runs take the fixture of the object that holds the faces (the
// driver or its input) as a template parameter:
//
//   OnTheWire            against a scripted peer over TCP: the exact bytes of each put, the query of the
//                        get, the parse of a typical reply, a reply outside the keyword table (message 23),
//                        and values out of the range table refused with message 8 before anything is sent;
//   WhileSimulating      on a model of each series: the default of each get, each put read back, message 12
//                        for a property without a simulation branch, values out of range kept out of the
//                        cache, and the defaults again after Reset and after InvalidateAllAttributes;
//   GateMatrix           on a model of each series: message 44 naming the member exactly where a series is
//                        refused, before the range check and after the null-pointer check;
//   AgainstTheSimulator  every put that carries the simulator's echo, and the get after it, end to end
//                        against the instrument simulator, compared line by line with its --log transcript;
//   WithoutKeyword       values that no keyword stands for: stored while simulating, refused by the
//                        command formatting on the way to the instrument;
//   Replies              replies that the simulator never gives, read by the get.
//
// A case is run on the first model of kSeriesModels that does not refuse it,
// unless the run names a model.
//
//   class LevelMembersTest : public inputtest::InputMembers {};
//   TEST_F(LevelMembersTest, EveryPropertyOnTheWire) { OnTheWire(LevelSettings()); }
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "include/TorvaneOrx4n.h"
#include "platform/com/Bstr.h"
#include "support/HResults.h"
#include "support/Matchers.h"
#include "support/MemberCases.h"
#include "support/ReplyPeer.h"

namespace orxtest {

// A property's get and put on the object that holds its face, its value
// carried as a double (enums and VARIANT_BOOL exactly). A null value pointer
// reaches the get as a null out pointer.
struct Accessor {
  HRESULT (*get)(IUnknown* owner, double* value);
  HRESULT (*put)(IUnknown* owner, double value);
};

// What a get's out value holds before the call, so that a check of the value
// after a failed get sees whether the driver wrote 0 over it.
inline constexpr int kUntouched = 77;

namespace harness {

template <class M>
struct PutValue;
template <class I, class T>
struct PutValue<HRESULT (I::*)(T)> {
  using Type = T;
};

template <class I>
com::ComPtr<I> FaceOf(IUnknown* owner) {
  com::ComPtr<I> face;
  EXPECT_EQ(owner->QueryInterface(I::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())), S_OK);
  return face;
}

}  // namespace harness

template <class I, auto Get, auto Put>
Accessor Access() {
  using T = typename harness::PutValue<decltype(Put)>::Type;
  return {
      [](IUnknown* owner, double* value) -> HRESULT {
        return GetAsDouble(harness::FaceOf<I>(owner).Get(), Get, value, static_cast<T>(kUntouched));
      },
      [](IUnknown* owner, double value) -> HRESULT {
        return PutAsDouble(harness::FaceOf<I>(owner).Get(), Put, value);
      },
  };
}

// The accessor of property Name of interface I.
#define ORX_PROPERTY(I, Name) ::orxtest::Access<I, &I::get_##Name, &I::put_##Name>()

// A put's value, the exact message it sends, and, for a put that also runs
// against the instrument simulator, the simulator's reply to the get's query
// after it.
struct PutCase {
  double value;
  const char* sent;
  const char* echo = nullptr;
};

// A value outside the put's range table, as message 8 prints it.
struct Rejected {
  double value;
  const char* text;
};

inline constexpr bool kSimulated = true;
inline constexpr bool kNoSimulation = false;

// One property. A run that needs a field a case leaves at its default fails
// for that case instead of skipping it.
struct PropertyCase {
  const char* key;                      // the property key, "ITorvaneOrx4nInput.CurrentRange"
  Accessor access;                      //
  unsigned refused = kNone;             // the series whose models refuse get and put
  const char* query = nullptr;          // the exact query of the get
  const char* reply = nullptr;          // a typical reply, without its line end (OnTheWire)
  double parsed = 0;                    // what the get makes of it
  const char* badReply = nullptr;       // a reply outside the keyword table; null for numbers
  std::vector<PutCase> puts;            // in the order they run
  bool simulated = kSimulated;          // whether the property has a simulation branch
  double simDefault = 0;                // a simulated get's answer before any put
  std::vector<Rejected> rejected = {};  // values outside the put's range table
};

// The member's name for an accessor ("get_" or "put_") of a property.
inline std::string Member(const PropertyCase& c, std::string_view accessor) {
  const std::string_view key = c.key;
  return std::string(accessor) + std::string(key.substr(key.find('.') + 1));
}

// The first model of kSeriesModels that does not refuse the property.
inline const SeriesModel* FirstModelFor(const PropertyCase& c) {
  for (const SeriesModel& model : kSeriesModels)
    if (!(c.refused & model.bit)) return &model;
  return nullptr;
}

// The property keys of a table.
inline std::vector<std::string> KeysOf(const std::vector<PropertyCase>& table) {
  std::vector<std::string> keys;
  for (const PropertyCase& c : table) keys.emplace_back(c.key);
  return keys;
}

// The identification a peer posing as the model gives.
inline std::string IdentityOf(const SeriesModel& model) {
  return std::string("Torvane,") + model.model + ",SIM000001,1.00";
}

// A put of a value that the property's keyword table has no keyword for.
struct Unlisted {
  const PropertyCase* property;
  double value;
  const char* text;  // the value as message 8 prints it
};

// A reply to a get (its line feed is added) and what the get makes of it: a
// value, or message 23.
struct ReplyCase {
  const PropertyCase* property;
  const char* reply;
  std::optional<double> parsed;
};

// How AgainstTheSimulator runs a table.
struct SimulatorRun {
  const SeriesModel* model = nullptr;   // null: each case on the first model that does not refuse it
  bool queryStatus = false;             // with QueryInstrStatus on; the status polls are left out
  std::vector<std::string> setup = {};  // sent as they stand through direct I/O before the cases
};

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

// Fixture is a fixture of the driver (orxtest::RootFixture or one derived
// from it); Owner() names the object that holds the faces of the table.
template <class Fixture>
class MemberHarness : public Fixture {
 protected:
  // The driver, or its input.
  virtual com::ComPtr<IUnknown> Owner() = 0;

  HRESULT Get(const PropertyCase& c, double* value) { return c.access.get(Owner().Get(), value); }
  HRESULT Put(const PropertyCase& c, double value) { return c.access.put(Owner().Get(), value); }

  HRESULT InitializeSimulatedAs(const SeriesModel& model, const std::string& options = "") {
    return this->InitializeSimulated(options + (options.empty() ? "" : ", ") +
                                     "Simulate=true, DriverSetup=Model=" + model.model);
  }
  // A new instrument simulator posing as the model, with its --log file when one is named.
  void RestartSimulator(const SeriesModel& model, const std::string& logFile = "") {
    if (this->server) this->server->Stop();
    this->server.reset();
    this->StartSimulator({.model = model.model, .logFile = logFile});
  }
  void Close() { ASSERT_EQ(this->driver->Close(), S_OK); }

  // Sends a message to the instrument as it stands, through direct I/O.
  void SendDirect(const std::string& message) {
    const com::Bstr text = com::Bstr::FromUtf8(message + "\n");
    ASSERT_EQ(this->template Face<ITorvaneOrx4nSystem>()->WriteString(text.Get()), S_OK);
  }
  // Asks the instrument through direct I/O; the reply without its line feed.
  std::string AskDirect(const std::string& query) {
    SendDirect(query);
    BSTR reply = nullptr;
    EXPECT_THAT(this->template Face<ITorvaneOrx4nSystem>()->ReadString(&reply), Succeeds());
    std::string text = com::Bstr(reply).ToUtf8();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Returns once the simulator has run every message sent before: its
  // transcript then holds them all.
  void Sync() { EXPECT_EQ(AskDirect("*OPC?"), "1"); }

  // What the simulator received since the last ForgetTranscript, less the
  // status polls.
  std::vector<std::string> Wire() const {
    std::vector<std::string> messages;
    for (std::string& message : this->Sent())
      if (message != "*ESR?") messages.push_back(std::move(message));
    return messages;
  }

  // Every put's bytes, the get's query and its parse of a typical and of a foreign reply, and rejected values
  // kept off the wire; against a scripted peer over TCP.
  void OnTheWire(const std::vector<PropertyCase>& table) {
    std::size_t run = 0;
    for (const SeriesModel& on : kSeriesModels) {
      SCOPED_TRACE(on.model);
      ReplyPeer peer(IdentityOf(on));
      std::size_t seen = 0;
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
        if (!c.query || !c.reply || c.puts.empty()) {
          ADD_FAILURE() << "a case without a query, a typical reply or a put";
          continue;
        }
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
        if (c.badReply) {
          peer.SetReply(c.badReply);
          EXPECT_THAT(Get(c, &value),
                      FailsWith(kUnexpectedResponse,
                                ::testing::HasSubstr("Unexpected response from the instrument")));
          EXPECT_THAT(sentSince(), ::testing::ElementsAre(std::string(c.query)));
        }
      }
      Close();
    }
    EXPECT_EQ(run, table.size()) << "a property that every model refuses";
  }

  // Defaults, values read back, message 12 without a simulation branch, rejected values kept out of the
  // cache, and the defaults again after Reset and after InvalidateAllAttributes; on a model of each series.
  void WhileSimulating(const std::vector<PropertyCase>& table) {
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
          EXPECT_EQ(value, c.puts.back().value);
        }
      }
      ASSERT_EQ(this->template Face<IIviDriverUtility>()->Reset(), S_OK);
      ExpectDefaults(table, on, "after Reset");
      for (const PropertyCase& c : table) {
        if (!(c.refused & on.bit) && c.simulated && !c.puts.empty()) {
          EXPECT_EQ(Put(c, c.puts.back().value), S_OK) << c.key;
        }
      }
      ASSERT_EQ(this->template Face<IIviDriverOperation>()->InvalidateAllAttributes(), S_OK);
      ExpectDefaults(table, on, "after InvalidateAllAttributes");
      Close();
    }
  }

  // Message 44 naming the member on a model of a refused series, for get and put, also for a put whose value
  // is outside its range table; a null out pointer is message 22 first.
  void GateMatrix(const std::vector<PropertyCase>& table) {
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
          EXPECT_EQ(Get(c, &value), c.simulated ? S_OK : kNotInitialized);
          EXPECT_EQ(Put(c, putValue), !c.rejected.empty() ? kInvalidValue
                                      : c.simulated       ? S_OK
                                                          : kNotInitialized);
        }
      }
      Close();
    }
  }

  // Every put that carries the simulator's echo, each followed by the get, against the instrument simulator
  // over TCP; the simulator's --log file holds exactly these exchanges after the identification (and the
  // setup).
  void AgainstTheSimulator(const std::vector<PropertyCase>& table, const SimulatorRun& how = {}) {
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
      expected.insert(expected.end(), {"> *IDN?", "< " + IdentityOf(on)});
      for (const std::string& message : how.setup) {
        SendDirect(message);
        expected.push_back("> " + message);
      }
      if (!how.setup.empty()) {
        Sync();
        expected.insert(expected.end(), {"> *OPC?", "< 1"});
      }
      for (const PropertyCase* c : cases) {
        SCOPED_TRACE(c->key);
        ++run;
        EXPECT_FALSE(c->refused & on.bit) << "refused on the model of the run";
        std::size_t echoed = 0;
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
      std::vector<std::string> logged;
      std::ifstream log(folder / "sim.log");
      for (std::string line; std::getline(log, line);) {
        // A status poll and its answer.
        if (how.queryStatus && line == "> *ESR?") {
          if (log.peek() == '<') std::getline(log, line);
          continue;
        }
        logged.push_back(line);
      }
      EXPECT_THAT(logged, ::testing::ElementsAreArray(expected));
    }
    EXPECT_EQ(run, table.size());
  }

  // With range checking off a value without a keyword passes the body's checks: while simulating, a property
  // with a simulation branch stores it and reads it back; on the way to the instrument the command formatting
  // refuses it with message 8 for the formatter's parameter "nVal", and nothing is sent.
  void WithoutKeyword(const std::vector<Unlisted>& cases, const std::string& options) {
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

  // Each reply given to its get by a scripted peer over TCP; a reply that the get cannot take is message 23
  // for a value outside the keyword table.
  void Replies(const std::vector<ReplyCase>& cases) {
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

 private:
  void ExpectDefaults(const std::vector<PropertyCase>& table, const SeriesModel& on, const char* when) {
    for (const PropertyCase& c : table) {
      if ((c.refused & on.bit) || !c.simulated) continue;
      SCOPED_TRACE(std::string(c.key) + " " + when);
      double value = kUntouched;
      EXPECT_EQ(Get(c, &value), S_OK);
      EXPECT_EQ(value, c.simDefault);
    }
  }
};

}  // namespace orxtest
