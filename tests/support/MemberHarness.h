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
//
// The runs are written in MemberHarnessRuns.h. A test file sees only their
// declarations; each fixture's harness is instantiated once, in a helper file
// of its folder (input/InputMembers.cpp: `template class
// orxtest::MemberHarness<inputtest::InputFixture>;`), which the header that
// names the fixture declares `extern template`.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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
  void SendDirect(const std::string& message);
  // Asks the instrument through direct I/O; the reply without its line feed.
  std::string AskDirect(const std::string& query);
  // Returns once the simulator has run every message sent before: its
  // transcript then holds them all.
  void Sync();

  // What the simulator received since the last ForgetTranscript, less the
  // status polls.
  std::vector<std::string> Wire() const;

  // Every put's bytes, the get's query and its parse of a typical and of a foreign reply, and rejected values
  // kept off the wire; against a scripted peer over TCP.
  void OnTheWire(const std::vector<PropertyCase>& table);

  // Defaults, values read back, message 12 without a simulation branch, rejected values kept out of the
  // cache, and the defaults again after Reset and after InvalidateAllAttributes; on a model of each series.
  void WhileSimulating(const std::vector<PropertyCase>& table);

  // Message 44 naming the member on a model of a refused series, for get and put, also for a put whose value
  // is outside its range table; a null out pointer is message 22 first.
  void GateMatrix(const std::vector<PropertyCase>& table);

  // Every put that carries the simulator's echo, each followed by the get, against the instrument simulator
  // over TCP; the simulator's --log file holds exactly these exchanges after the identification (and the
  // setup).
  void AgainstTheSimulator(const std::vector<PropertyCase>& table, const SimulatorRun& how = {});

  // With range checking off a value without a keyword passes the body's checks: while simulating, a property
  // with a simulation branch stores it and reads it back; on the way to the instrument the command formatting
  // refuses it with message 8 for the formatter's parameter "nVal", and nothing is sent.
  void WithoutKeyword(const std::vector<Unlisted>& cases, const std::string& options);

  // Each reply given to its get by a scripted peer over TCP; a reply that the get cannot take is message 23
  // for a value outside the keyword table.
  void Replies(const std::vector<ReplyCase>& cases);

 private:
  void ExpectDefaults(const std::vector<PropertyCase>& table, const SeriesModel& on, const char* when);
};

}  // namespace orxtest
