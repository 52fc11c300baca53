// An input object in the tree of a test driver whose session is a real CIoSession over a recording device,
// opened with the driver's own reporter and keyword tables. The input's members run through its faces, their
// bodies and hooks as a client's calls do, and a test asserts the exact bytes of every message the device
// received (terminator included), the replies it read and the status polls that followed:
//
//   inputtest::WireInput wire;
//   wire.device.QueueReply("CC;1\n");
//   TorvaneOrx4nFunctionEnum mode{};
//   EXPECT_EQ(wire.Input()->get_Function(&mode), S_OK);
//   EXPECT_THAT(wire.device.Messages(), ElementsAre("FUNC?;FUNC:CVOP?\n"));
//   EXPECT_EQ(wire.poller.polls, 1);
//
// The driver starts initialised, not simulating, with range checking on and the model ORX650NT (a model of
// the 4NT series, which no member of the input refuses). The instrument simulator over TCP is the end-to-end
// peer (InputFixture); this rig is for exact bytes and for replies the simulator never gives.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "framework/TestNodes.h"
#include "include/TorvaneOrx4n.h"
#include "support/RecordingTransport.h"

class TorvaneOrx4nInput;

namespace inputtest {

class WireInput {
 public:
  // Made and linked in WireInput.cpp, so that a test file that uses the rig compiles none of the input
  // class's members.
  WireInput();
  ~WireInput();
  WireInput(const WireInput&) = delete;
  WireInput& operator=(const WireInput&) = delete;

  ITorvaneOrx4nInput* Input() const { return inputRef.Get(); }
  // The face I of the input, AddRef'd.
  template <class I>
  com::ComPtr<I> Face() const {
    com::ComPtr<I> face;
    EXPECT_EQ(inputRef->QueryInterface(I::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())),
              S_OK);
    return face;
  }
  // Forgets what the device received and the polls counted so far.
  void Forget() {
    device.ClearLog();
    poller.polls = 0;
  }

  orxtest::RecordingTransport device;
  orxtest::CountingPoller poller{&device};
  orxtest::RecordingSession session{device};
  orxtest::TestDriver* driver = nullptr;
  TorvaneOrx4nInput* input = nullptr;
  com::ComPtr<orxtest::ITestRoot> rootRef;
  com::ComPtr<ITorvaneOrx4nInput> inputRef;
};

}  // namespace inputtest
