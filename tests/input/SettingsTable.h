// The input's settings as a table of cases, one per property (its get and its put), and the runs that
// every table of settings goes through:
//
//   OnTheWire            against a scripted peer over TCP: the exact bytes of each put, the query of the
//                        get, the parse of a typical reply, a reply outside the keyword table (message 23),
//                        and values out of the range table refused with message 8 before anything is sent;
//   WhileSimulating      on a model of each series: the default of each get, each put read back, message 12
//                        for a property without a simulation branch, values out of range kept out of the
//                        cache, and the defaults again after Reset;
//   GateMatrix           on a model of each series: message 44 naming the member exactly where a series is
//                        refused, before the range check and after the null-pointer check;
//   AgainstTheSimulator  the first put and the get of every property end to end against the instrument
//                        simulator, compared line by line with the simulator's --log transcript.
//
// A property is run on the first of the models below that does not refuse it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "InputFixture.h"
#include "framework/TraceTestSupport.h"
#include "include/TorvaneOrx4n.h"
#include "support/HResults.h"
#include "support/Matchers.h"
#include "support/MemberCases.h"
#include "support/ScriptedTcpPeer.h"

namespace settingstest {

using orxtest::FailsWith;
using orxtest::FailsWithCode;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using orxtest::kInvalidValue;
using orxtest::kModelNotSupported;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;
using orxtest::kUnexpectedResponse;

// A model of each series (support/MemberCases.h).
using orxtest::k4N;
using orxtest::k4NR;
using orxtest::k4NT;
using orxtest::kNone;
using Model = orxtest::SeriesModel;
inline constexpr const auto& kModels = orxtest::kSeriesModels;

// A property's get and put with its value carried as a double (enums and VARIANT_BOOL exactly). A null value
// pointer reaches the get as a null out pointer.
struct Accessor {
  HRESULT (*get)(ITorvaneOrx4nInput* input, double* value);
  HRESULT (*put)(ITorvaneOrx4nInput* input, double value);
};

namespace detail {

template <class M>
struct PutValue;
template <class I, class T>
struct PutValue<HRESULT (I::*)(T)> {
  using Type = T;
};

template <class I>
com::ComPtr<I> FaceOf(ITorvaneOrx4nInput* input) {
  com::ComPtr<I> face;
  EXPECT_EQ(input->QueryInterface(I::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())), S_OK);
  return face;
}

// What a get leaves in a value that the call does not write: step 6 of the body writes 0 over it.
inline constexpr int kUntouched = 77;

}  // namespace detail

template <class I, auto Get, auto Put>
Accessor Access() {
  using T = typename detail::PutValue<decltype(Put)>::Type;
  return {
      [](ITorvaneOrx4nInput* input, double* value) -> HRESULT {
        return orxtest::GetAsDouble(detail::FaceOf<I>(input).Get(), Get, value,
                                    static_cast<T>(detail::kUntouched));
      },
      [](ITorvaneOrx4nInput* input, double value) -> HRESULT {
        return orxtest::PutAsDouble(detail::FaceOf<I>(input).Get(), Put, value);
      },
  };
}

// The accessor of property Name of interface I.
#define ORX_SETTING(I, Name) ::settingstest::Access<I, &I::get_##Name, &I::put_##Name>()

// A put's value and the exact message it sends.
struct PutCase {
  double value;
  const char* sent;
};

// A value outside the put's range table, as message 8 prints it.
struct Rejected {
  double value;
  const char* text;
};

inline constexpr bool kSimulated = true;
inline constexpr bool kNoSimulation = false;

struct Setting {
  const char* key;                 // the property key, "ITorvaneOrx4nInput.CurrentRange"
  Accessor access;                 //
  unsigned refused;                // the series whose models refuse get and put
  const char* query;               // the exact query of the get
  const char* reply;               // a typical reply, without its line end
  double parsed;                   // what the get makes of it
  const char* badReply;            // a reply outside the keyword table; null for numbers
  std::vector<PutCase> puts;       // the first one the simulator accepts and answers with `echo`
  const char* echo;                // the simulator's reply to `query` after the first put
  bool simulated;                  // whether the property has a simulation branch
  double simDefault;               // a simulated get's answer before any put
  std::vector<Rejected> rejected;  // values outside the put's range table
};

// The member's name for an accessor ("get_" or "put_") of a setting.
inline std::string Member(const Setting& s, std::string_view accessor) {
  const std::string_view key = s.key;
  return std::string(accessor) + std::string(key.substr(key.find('.') + 1));
}

using orxtest::InvalidValueText;
using orxtest::NotSupportedText;
using orxtest::NullPointerText;

// The first model of kModels that does not refuse the setting.
inline const Model* FirstModelFor(const Setting& s) {
  for (const Model& model : kModels)
    if (!(s.refused & model.bit)) return &model;
  return nullptr;
}

class SettingsFixture : public inputtest::InputFixture {
 protected:
  HRESULT Get(const Setting& s, double* value) { return s.access.get(Input().Get(), value); }
  HRESULT Put(const Setting& s, double value) { return s.access.put(Input().Get(), value); }

  HRESULT InitializeSimulatedAs(const Model& model, const std::string& options = "") {
    return InitializeSimulated(options + (options.empty() ? "" : ", ") +
                               "Simulate=true, DriverSetup=Model=" + model.model);
  }
  // A new instrument simulator posing as the model, with its --log file when one is named.
  void RestartSimulator(const Model& model, const std::string& logFile = "") {
    if (server) server->Stop();
    server.reset();
    StartSimulator({.model = model.model, .logFile = logFile});
  }
  void Close() { ASSERT_EQ(driver->Close(), S_OK); }

  // Every put's bytes, the get's query and its parse of a typical and of a foreign reply, and rejected values
  // kept off the wire; against a scripted peer over TCP.
  void OnTheWire(const std::vector<Setting>& table) {
    std::mutex mutex;
    std::string model;
    std::string reply;
    orxtest::ScriptedTcpPeer peer(
        [&](const std::string& message) -> std::optional<orxtest::ScriptedTcpPeer::Reply> {
          std::lock_guard lock(mutex);
          if (message == "*IDN?")
            return orxtest::ScriptedTcpPeer::Reply{"Torvane," + model + ",SIM000001,1.00\n"};
          if (message.find('?') == std::string::npos) return std::nullopt;
          return orxtest::ScriptedTcpPeer::Reply{reply + "\n"};
        });
    auto answer = [&](const char* text) {
      std::lock_guard lock(mutex);
      reply = text;
    };
    std::size_t seen = 0;
    auto sentSince = [&] {
      std::vector<std::string> sent;
      const std::vector<orxtest::ScriptedTcpPeer::Message> messages = peer.Messages();
      for (std::size_t i = seen; i < messages.size(); ++i) sent.push_back(messages[i].text);
      seen = messages.size();
      return sent;
    };
    std::size_t run = 0;
    for (const Model& on : kModels) {
      {
        std::lock_guard lock(mutex);
        model = on.model;
      }
      SCOPED_TRACE(on.model);
      ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
      (void)sentSince();
      for (const Setting& s : table) {
        if (FirstModelFor(s) != &on) continue;
        SCOPED_TRACE(s.key);
        ++run;
        std::vector<std::string> expected;
        for (const PutCase& p : s.puts) {
          EXPECT_EQ(Put(s, p.value), S_OK) << p.value;
          expected.push_back(p.sent);
        }
        for (const Rejected& r : s.rejected)
          EXPECT_THAT(Put(s, r.value),
                      FailsWith(kInvalidValue, InvalidValueText(r.text, Member(s, "put_"), "val")));
        // The get's reply comes after every earlier message has arrived.
        answer(s.reply);
        double value = 0;
        EXPECT_EQ(Get(s, &value), S_OK);
        EXPECT_EQ(value, s.parsed);
        expected.push_back(s.query);
        EXPECT_THAT(sentSince(), ElementsAreArray(expected));
        if (s.badReply) {
          answer(s.badReply);
          EXPECT_THAT(Get(s, &value),
                      FailsWith(kUnexpectedResponse, HasSubstr("Unexpected response from the instrument")));
          EXPECT_THAT(sentSince(), ElementsAreArray({std::string(s.query)}));
        }
      }
      Close();
    }
    EXPECT_EQ(run, table.size()) << "a setting that every model refuses";
  }

  // Defaults, values read back, message 12 without a simulation branch, rejected values kept out of the
  // cache, and the defaults again after Reset; on a model of each series.
  void WhileSimulating(const std::vector<Setting>& table) {
    for (const Model& on : kModels) {
      SCOPED_TRACE(on.model);
      ASSERT_EQ(InitializeSimulatedAs(on), S_OK);
      for (const Setting& s : table) {
        if (s.refused & on.bit) continue;
        SCOPED_TRACE(s.key);
        double value = detail::kUntouched;
        if (!s.simulated) {
          // The session that a simulating driver never opened refuses the exchange.
          EXPECT_THAT(Get(s, &value), FailsWithCode(kNotInitialized));
          EXPECT_EQ(value, 0);
          for (const PutCase& p : s.puts) EXPECT_THAT(Put(s, p.value), FailsWithCode(kNotInitialized));
          // The range check comes before the exchange.
          for (const Rejected& r : s.rejected)
            EXPECT_THAT(Put(s, r.value),
                        FailsWith(kInvalidValue, InvalidValueText(r.text, Member(s, "put_"), "val")));
          continue;
        }
        EXPECT_EQ(Get(s, &value), S_OK);
        EXPECT_EQ(value, s.simDefault);
        for (const PutCase& p : s.puts) {
          EXPECT_EQ(Put(s, p.value), S_OK) << p.value;
          EXPECT_EQ(Get(s, &value), S_OK);
          EXPECT_EQ(value, p.value);
        }
        for (const Rejected& r : s.rejected) {
          EXPECT_THAT(Put(s, r.value),
                      FailsWith(kInvalidValue, InvalidValueText(r.text, Member(s, "put_"), "val")));
          EXPECT_EQ(Get(s, &value), S_OK);
          EXPECT_EQ(value, s.puts.back().value);
        }
      }
      ASSERT_EQ(Face<IIviDriverUtility>()->Reset(), S_OK);
      for (const Setting& s : table) {
        if ((s.refused & on.bit) || !s.simulated) continue;
        SCOPED_TRACE(std::string(s.key) + " after Reset");
        double value = detail::kUntouched;
        EXPECT_EQ(Get(s, &value), S_OK);
        EXPECT_EQ(value, s.simDefault);
      }
      Close();
    }
  }

  // Message 44 naming the member on a model of a refused series, for get and put, also for a put whose value
  // is outside its range table; a null out pointer is message 22 first.
  void GateMatrix(const std::vector<Setting>& table) {
    for (const Model& on : kModels) {
      SCOPED_TRACE(on.model);
      ASSERT_EQ(InitializeSimulatedAs(on), S_OK);
      for (const Setting& s : table) {
        SCOPED_TRACE(s.key);
        const std::string get = Member(s, "get_");
        const std::string put = Member(s, "put_");
        const bool refused = (s.refused & on.bit) != 0;
        EXPECT_THAT(Get(s, nullptr), FailsWith(kNullPointer, NullPointerText(get)));
        double value = detail::kUntouched;
        const double putValue = s.rejected.empty() ? s.puts.front().value : s.rejected.front().value;
        if (refused) {
          EXPECT_THAT(Get(s, &value), FailsWith(kModelNotSupported, NotSupportedText(get)));
          EXPECT_EQ(value, 0);
          EXPECT_THAT(Put(s, putValue), FailsWith(kModelNotSupported, NotSupportedText(put)));
        } else {
          EXPECT_EQ(Get(s, &value), s.simulated ? S_OK : kNotInitialized);
          EXPECT_EQ(Put(s, putValue), !s.rejected.empty() ? kInvalidValue
                                      : s.simulated       ? S_OK
                                                          : kNotInitialized);
        }
      }
      Close();
    }
  }

  // The first put and the get of every setting against the instrument simulator over TCP; the simulator's
  // --log file holds exactly these exchanges after the identification.
  void AgainstTheSimulator(const std::vector<Setting>& table) {
    std::size_t run = 0;
    for (const Model& on : kModels) {
      std::vector<const Setting*> settings;
      for (const Setting& s : table)
        if (FirstModelFor(s) == &on) settings.push_back(&s);
      if (settings.empty()) continue;
      SCOPED_TRACE(on.model);
      tracetest::TempFolder folder;
      RestartSimulator(on, folder / "sim.log");
      ASSERT_EQ(InitializeOnSimulator(), S_OK);
      std::vector<std::string> expected = {"> *IDN?",
                                           std::string("< Torvane,") + on.model + ",SIM000001,1.00"};
      for (const Setting* s : settings) {
        SCOPED_TRACE(s->key);
        ++run;
        const PutCase& p = s->puts.front();
        EXPECT_EQ(Put(*s, p.value), S_OK);
        double value = detail::kUntouched;
        EXPECT_EQ(Get(*s, &value), S_OK);
        EXPECT_EQ(value, p.value);
        expected.insert(expected.end(), {std::string("> ") + p.sent, std::string("> ") + s->query,
                                         std::string("< ") + s->echo});
      }
      Close();
      std::vector<std::string> logged;
      std::istringstream log(tracetest::ReadFile(folder / "sim.log"));
      for (std::string line; std::getline(log, line);) logged.push_back(line);
      EXPECT_THAT(logged, ElementsAreArray(expected));
    }
    EXPECT_EQ(run, table.size());
  }
};

// A put of a value that the property's keyword table has no keyword for.
struct Unlisted {
  const Setting* setting;
  double value;
  const char* text;  // the value as message 8 prints it
};

// A reply to a get and what the get makes of it: a value, or message 23.
struct ReplyCase {
  const Setting* setting;
  const char* reply;
  std::optional<double> parsed;
};

class SettingsEdgeFixture : public SettingsFixture {
 protected:
  // With range checking off a value without a keyword passes the body's checks: while simulating, a property
  // with a simulation branch stores it and reads it back; on the way to the instrument the command formatting
  // refuses it with message 8 for the formatter's parameter "nVal", and nothing is sent.
  void WithoutKeyword(const std::vector<Unlisted>& cases, const std::string& options) {
    for (const Model& on : kModels) {
      std::vector<const Unlisted*> here;
      for (const Unlisted& c : cases)
        if (FirstModelFor(*c.setting) == &on) here.push_back(&c);
      if (here.empty()) continue;
      SCOPED_TRACE(on.model);
      ASSERT_EQ(InitializeSimulatedAs(on, options), S_OK);
      for (const Unlisted* c : here) {
        const Setting& s = *c->setting;
        SCOPED_TRACE(std::string(s.key) + " simulated");
        if (s.simulated) {
          EXPECT_EQ(Put(s, c->value), S_OK);
          double value = 0;
          EXPECT_EQ(Get(s, &value), S_OK);
          EXPECT_EQ(value, c->value);
        } else {
          EXPECT_THAT(Put(s, c->value),
                      FailsWith(kInvalidValue, InvalidValueText(c->text, Member(s, "put_"), "nVal")));
        }
      }
      Close();
      RestartSimulator(on);
      ASSERT_EQ(InitializeOnSimulator(false, false, options), S_OK);
      for (const Unlisted* c : here) {
        const Setting& s = *c->setting;
        SCOPED_TRACE(s.key);
        ForgetTranscript();
        EXPECT_THAT(Put(s, c->value),
                    FailsWith(kInvalidValue, InvalidValueText(c->text, Member(s, "put_"), "nVal")));
        double value = 0;
        EXPECT_EQ(Get(s, &value), S_OK);
        EXPECT_THAT(Sent(), ElementsAreArray({std::string(s.query)}));
      }
      Close();
    }
  }

  // Each reply given to its get by a scripted peer over TCP.
  void Replies(const std::vector<ReplyCase>& cases) {
    for (const Model& on : kModels) {
      std::vector<const ReplyCase*> here;
      for (const ReplyCase& c : cases)
        if (FirstModelFor(*c.setting) == &on) here.push_back(&c);
      if (here.empty()) continue;
      SCOPED_TRACE(on.model);
      std::mutex mutex;
      std::string reply;
      orxtest::ScriptedTcpPeer peer(
          [&](const std::string& message) -> std::optional<orxtest::ScriptedTcpPeer::Reply> {
            std::lock_guard lock(mutex);
            if (message == "*IDN?")
              return orxtest::ScriptedTcpPeer::Reply{std::string("Torvane,") + on.model +
                                                     ",SIM000001,1.00\n"};
            return orxtest::ScriptedTcpPeer::Reply{reply};
          });
      ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
      for (const ReplyCase* c : here) {
        SCOPED_TRACE(std::string(c->setting->key) + " <- " + c->reply);
        {
          std::lock_guard lock(mutex);
          reply = c->reply;
        }
        double value = detail::kUntouched;
        const HRESULT hr = Get(*c->setting, &value);
        if (c->parsed) {
          EXPECT_EQ(hr, S_OK);
          EXPECT_EQ(value, *c->parsed);
        } else {
          EXPECT_THAT(hr,
                      FailsWith(kUnexpectedResponse, HasSubstr("Unexpected response from the instrument")));
        }
      }
      Close();
    }
  }
};

// The settings of each group, one case per property in the interface's order.
const std::vector<Setting>& LevelSettings();
const std::vector<Setting>& ConductanceSettings();
const std::vector<Setting>& CurrentSettings();
const std::vector<Setting>& PowerVoltageSettings();

}  // namespace settingstest
