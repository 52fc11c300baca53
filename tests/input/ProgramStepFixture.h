// The faces of the sequence programs, their steps and step triggers on the driver's input, with the
// instrument simulator or a scripted peer behind them:
//
//   class StepTest : public inputtest::ProgramStepFixture {};
//   TEST_F(StepTest, ...) {
//     ASSERT_EQ(InitializeOnSimulator(), S_OK);
//     SelectStep3();                       // PROG1 with five steps, step 3 selected
//     EXPECT_EQ(Step()->put_Value(1.5), S_OK);
//   }
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "InputFixture.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "support/HResults.h"
#include "support/ScriptedTcpPeer.h"

namespace inputtest {

using orxtest::kInstrumentError;
using orxtest::kInvalidValue;
using orxtest::kMethodNotSupported;
using orxtest::kNoStepSelected;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;
using orxtest::kUnexpectedResponse;

using orxtest::FailsBare;

class ProgramStepFixture : public InputFixture {
 protected:
  void TearDown() override {
    InputFixture::TearDown();
    m_peer.reset();
  }

  com::ComPtr<ITorvaneOrx4nPrograms> Programs() { return Of<ITorvaneOrx4nPrograms>(); }
  com::ComPtr<ITorvaneOrx4nProgram> Program() { return Of<ITorvaneOrx4nProgram>(); }
  com::ComPtr<ITorvaneOrx4nStep> Step() { return Of<ITorvaneOrx4nStep>(); }
  com::ComPtr<ITorvaneOrx4nStepTrigger> Trigger() { return Of<ITorvaneOrx4nStepTrigger>(); }

  // On the simulator: PROG1 selected with five steps, step 3 selected; the transcript forgotten.
  void SelectStep3() {
    const com::Bstr name = com::Bstr::FromUtf8("PROG1");
    ASSERT_EQ(Programs()->Select(name.Get()), S_OK);
    ASSERT_EQ(Program()->put_StepCount(5), S_OK);
    ASSERT_EQ(Step()->Select(3), S_OK);
    ForgetTranscript();
  }

  // Initialises against a scripted instrument: "*IDN?" is answered, every other query with what
  // Reply(query) says at that moment (nothing when it is not in the map: the query times out).
  HRESULT InitializeOnPeer(const std::string& options = "") {
    m_peer = std::make_unique<orxtest::ScriptedTcpPeer>(
        [this](const std::string& message) -> std::optional<orxtest::ScriptedTcpPeer::Reply> {
          if (message == "*IDN?") return orxtest::ScriptedTcpPeer::Reply{"TORVANE,ORX650NT,SIM000001,1.00\n"};
          std::lock_guard lock(m_mutex);
          const auto found = m_replies.find(message);
          if (found == m_replies.end()) return std::nullopt;
          return orxtest::ScriptedTcpPeer::Reply{found->second + "\n"};
        });
    return Initialize(m_peer->Resource(), false, false, options);
  }
  void Reply(const std::string& query, const std::string& reply) {
    std::lock_guard lock(m_mutex);
    m_replies[query] = reply;
  }
  // What the peer received since the last ForgetPeer, without "*IDN?".
  std::vector<std::string> PeerReceived() {
    std::vector<std::string> received;
    const auto messages = m_peer->Messages();
    for (std::size_t i = m_peerSeen; i < messages.size(); ++i)
      if (messages[i].text != "*IDN?") received.push_back(messages[i].text);
    return received;
  }
  void ForgetPeer() { m_peerSeen = m_peer->Messages().size(); }

  // On a scripted instrument: step 3 selected (the step count answered as 5).
  void SelectStep3OnPeer() {
    Reply("PROG:STEPS:COUN?", "5");
    ASSERT_EQ(Step()->Select(3), S_OK);
    ForgetPeer();
  }

 private:
  template <class I>
  com::ComPtr<I> Of() {
    com::ComPtr<ITorvaneOrx4nInput> input = Input();
    com::ComPtr<I> face;
    if (input) {
      EXPECT_EQ(input->QueryInterface(I::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())),
                S_OK);
    }
    return face;
  }

  std::unique_ptr<orxtest::ScriptedTcpPeer> m_peer;
  std::mutex m_mutex;
  std::map<std::string, std::string> m_replies;
  std::size_t m_peerSeen = 0;
};

}  // namespace inputtest
