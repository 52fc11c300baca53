// One table of cases for the properties of an input face, run two ways:
//
//   OverTcp      on the instrument simulator over TCP, posing as a 4NT model
//                (no gate refuses there) with instrument-status checking on:
//                each put sends exactly its message, each get sends exactly
//                its query and reads back what the put stored;
//   Simulated    in a driver initialised in simulation, once per model
//                series: a refused member fails with message 44 and leaves
//                zero; a member with a cache entry answers its default, then
//                the value put; a member without one reaches the session that
//                was never opened, message 12 (the session's code; the
//                session that a simulating driver never opened has no
//                reporter to give it its text); a get with a null pointer is
//                message 22 on every model.
//
//   class ProgramTest : public inputtest::PropertyTableTest {};
//   TEST_F(ProgramTest, EveryRow) {
//     const std::vector<PropertyCase<I>> cases = {{{"PUVP", &I::get_PUVP, &I::put_PUVP}, 2.5, ...}};
//     InitializeOn4NT();
//     RunOverTcp(cases);
//   }
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "InputFixture.h"
#include "support/HResults.h"
#include "support/MemberCases.h"
#include "support/ScriptedTcpPeer.h"

namespace inputtest {

using orxtest::kInvalidValue;
using orxtest::kModelNotSupported;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;

// A model of each series (support/MemberCases.h).
using orxtest::kSeriesModels;
using orxtest::SeriesModel;

// The series a member is refused on.
using Refused = std::vector<std::string>;
inline const Refused kEverySeries{};
inline const Refused kNot4N{"4NSeries"};
inline const Refused kOnly4NT{"4NSeries", "4NRSeries"};

// A property of face I, its value carried as a double (VARIANT_BOOL and enum
// values widened).
template <class I>
struct Property {
  template <class T>
  Property(std::string name, HRESULT (I::*get)(T*), HRESULT (I::*put)(T))
      : name(std::move(name)),
        Get([get](I* face, double* value) { return orxtest::GetAsDouble(face, get, value); }),
        GetNull([get](I* face) { return (face->*get)(nullptr); }),
        Put([put](I* face, double value) { return orxtest::PutAsDouble(face, put, value); }) {}

  std::string name;
  std::function<HRESULT(I*, double*)> Get;
  std::function<HRESULT(I*)> GetNull;  // the get with a null pointer
  std::function<HRESULT(I*, double)> Put;
};

template <class I>
struct PropertyCase {
  Property<I> property;
  double value;                      // put, then read back
  std::string sent;                  // the put's message
  std::string query;                 // the get's message
  Refused refused;                   // series whose models refuse both accessors
  std::optional<double> simDefault;  // none: no simulation branch
};

// A peer posing as a 4NT model that answers every other query with the
// reply set last (its line feed added) and records what it receives.
class ReplyPeer {
 public:
  using Reply = orxtest::ScriptedTcpPeer::Reply;

  ReplyPeer()
      : m_peer([this](const std::string& message) -> std::optional<Reply> {
          if (message == "*IDN?") return Reply{"TORVANE,ORX650NT,SIM000001,1.00\n"};
          if (message.empty() || message.back() != '?') return std::nullopt;
          std::lock_guard lock(m_mutex);
          return Reply{m_reply + "\n"};
        }) {}

  void SetReply(std::string reply) {
    std::lock_guard lock(m_mutex);
    m_reply = std::move(reply);
  }
  std::string Resource() const { return m_peer.Resource(); }
  // The messages received, in order, without their line feeds, once at least
  // `count` have arrived (or after five seconds): a message written without a
  // reply to wait for may still be on its way.
  std::vector<std::string> Messages(size_t count = 0) const {
    (void)m_peer.WaitForMessages(count, std::chrono::seconds(5));
    std::vector<std::string> texts;
    for (const auto& message : m_peer.Messages()) texts.push_back(message.text);
    return texts;
  }

 private:
  std::mutex m_mutex;
  std::string m_reply;
  orxtest::ScriptedTcpPeer m_peer;  // last: its threads stop before the reply goes
};

class PropertyTableTest : public InputFixture {
 protected:
  // The face F of the driver's input, AddRef'd.
  template <class F>
  com::ComPtr<F> InputFace() {
    com::ComPtr<F> face;
    com::ComPtr<ITorvaneOrx4nInput> input = Input();
    if (input) {
      EXPECT_EQ(input->QueryInterface(F::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())),
                S_OK);
    }
    return face;
  }

  // What the simulator received since the last ForgetTranscript, less the
  // status polls.
  std::vector<std::string> Wire() const {
    std::vector<std::string> messages;
    for (std::string& message : Sent())
      if (message != "*ESR?") messages.push_back(std::move(message));
    return messages;
  }

  // Sends a message to the instrument as it stands, through direct I/O.
  void SendDirect(const std::string& message) {
    const com::Bstr text = com::Bstr::FromUtf8(message + "\n");
    ASSERT_EQ(Face<ITorvaneOrx4nSystem>()->WriteString(text.Get()), S_OK);
  }
  // Asks the instrument through direct I/O; the reply without its line feed.
  std::string AskDirect(const std::string& query) {
    SendDirect(query);
    BSTR reply = nullptr;
    EXPECT_THAT(Face<ITorvaneOrx4nSystem>()->ReadString(&reply), orxtest::Succeeds());
    std::string text = com::Bstr(reply).ToUtf8();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Returns once the simulator has run every message sent before: its
  // transcript then holds them all.
  void Sync() { EXPECT_EQ(AskDirect("*OPC?"), "1"); }

  // Initialises on the simulator over TCP, posing as a 4NT model, with
  // instrument-status checking on; then sends `setup` as it stands.
  void InitializeOn4NT(const std::vector<std::string>& setup = {}) {
    StartSimulator({.model = "ORX650NT"});
    ASSERT_EQ(InitializeOnSimulator(false, false, "QueryInstrStatus=true"), S_OK);
    for (const std::string& message : setup) SendDirect(message);
    Sync();
  }

  // Each put sends exactly its message and each get exactly its query, and
  // reads back what the put stored; on a driver initialised on the simulator.
  template <class I>
  void RunOverTcp(const std::vector<PropertyCase<I>>& cases) {
    const com::ComPtr<I> face = InputFace<I>();
    ASSERT_TRUE(face);
    for (const PropertyCase<I>& c : cases) {
      SCOPED_TRACE(c.property.name);
      ForgetTranscript();
      EXPECT_EQ(c.property.Put(face.Get(), c.value), S_OK);
      EXPECT_THAT(Wire(), ::testing::ElementsAre(c.sent));

      ForgetTranscript();
      double value = NAN;
      EXPECT_EQ(c.property.Get(face.Get(), &value), S_OK);
      EXPECT_EQ(value, c.value);
      EXPECT_THAT(Wire(), ::testing::ElementsAre(c.query));
    }
  }

  // In simulation, once per model series.
  template <class I>
  void RunSimulated(const std::vector<PropertyCase<I>>& cases) {
    for (const SeriesModel& model : kSeriesModels) {
      SCOPED_TRACE(model.model);
      ASSERT_EQ(InitializeSimulated(std::string("Simulate=true, DriverSetup=Model=") + model.model), S_OK);
      const com::ComPtr<I> face = InputFace<I>();
      ASSERT_TRUE(face);
      for (const PropertyCase<I>& c : cases) {
        SCOPED_TRACE(c.property.name);
        const std::string getName = "get_" + c.property.name;
        const std::string putName = "put_" + c.property.name;
        EXPECT_THAT(c.property.GetNull(face.Get()),
                    orxtest::FailsWith(kNullPointer, orxtest::NullPointerText(getName)));
        double value = 99;
        if (std::find(c.refused.begin(), c.refused.end(), model.series) != c.refused.end()) {
          EXPECT_THAT(c.property.Get(face.Get(), &value),
                      orxtest::FailsWith(kModelNotSupported, NotSupported(getName)));
          EXPECT_EQ(value, 0);
          EXPECT_THAT(c.property.Put(face.Get(), c.value),
                      orxtest::FailsWith(kModelNotSupported, NotSupported(putName)));
        } else if (c.simDefault) {
          EXPECT_EQ(c.property.Get(face.Get(), &value), S_OK);
          EXPECT_EQ(value, *c.simDefault);
          EXPECT_EQ(c.property.Put(face.Get(), c.value), S_OK);
          EXPECT_EQ(c.property.Get(face.Get(), &value), S_OK);
          EXPECT_EQ(value, c.value);
        } else {
          EXPECT_THAT(c.property.Get(face.Get(), &value), orxtest::FailsWithCode(kNotInitialized));
          EXPECT_EQ(value, 0);
          EXPECT_THAT(c.property.Put(face.Get(), c.value), orxtest::FailsWithCode(kNotInitialized));
        }
      }
      ASSERT_EQ(driver->Close(), S_OK);
    }
  }

  // The text of message 44 for a member.
  static std::string NotSupported(const std::string& member) { return orxtest::NotSupportedText(member); }
};

// The property keys ("ITorvaneOrx4nProgram.Loop") of a table of cases of face.
template <class I>
std::vector<std::string> KeysOf(const std::string& face, const std::vector<PropertyCase<I>>& cases) {
  std::vector<std::string> keys;
  for (const PropertyCase<I>& c : cases) keys.push_back(face + "." + c.property.name);
  return keys;
}

// The keys of every table of cases, for the check that every cached row of
// the input has a case (MemberCoverageTest.cpp); each test file that holds a
// table defines its function.
std::vector<std::string> ProgramSettingsKeys();
std::vector<std::string> ProgramProtectionKeys();
std::vector<std::string> PulseSineKeys();

}  // namespace inputtest
