// The setup memories (ITorvaneOrx4nMemory): each member's message, a setup stored and recalled on the
// instrument simulator over TCP, numbers the driver does not check, and the members in simulation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InputMembers.h"
#include "support/HResults.h"

namespace {

using M = ITorvaneOrx4nMemory;
using orxtest::FailsWith;
using ::testing::ElementsAre;

using orxtest::kInstrumentError;

struct Member {
  const char* name;
  HRESULT (M::*call)(int32_t);
  const char* header;  // the number follows after a blank
};
constexpr Member kMembers[] = {
    {"Store", &M::Store, "*SAV"},
    {"Recall", &M::Recall, "*RCL"},
    {"StoreABC", &M::StoreABC, "MEM:SAVE"},
    {"RecallABC", &M::RecallABC, "MEM:REC"},
};

class MemoryTest : public inputtest::InputMembers {};

TEST_F(MemoryTest, EachMemberSendsItsNumberOverTcp) {
  struct Case {
    const Member& member;
    int32_t number;
  };
  const Case cases[] = {{kMembers[0], 5}, {kMembers[1], 19}, {kMembers[2], 2}, {kMembers[3], 0}};
  InitializeOn4NT();
  const com::ComPtr<M> memory = InputFace<M>();
  ASSERT_TRUE(memory);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member.name);
    ForgetTranscript();
    EXPECT_EQ((memory.Get()->*c.member.call)(c.number), S_OK);
    EXPECT_THAT(Wire(), ElementsAre(std::string(c.member.header) + " " + std::to_string(c.number)));
  }
}

// A setup stored in a memory comes back with Recall after the input changed;
// the ABC memory keeps its own.
TEST_F(MemoryTest, ASetupStoredIsRecalledFromItsMemory) {
  InitializeOn4NT();
  const com::ComPtr<M> memory = InputFace<M>();
  ASSERT_TRUE(memory);
  SendDirect("CURR 1.5");
  EXPECT_EQ(memory->Store(3), S_OK);
  SendDirect("CURR 2.5");
  EXPECT_EQ(memory->StoreABC(1), S_OK);
  SendDirect("CURR 7");
  EXPECT_EQ(memory->Recall(3), S_OK);
  EXPECT_EQ(AskDirect("CURR?"), "+1.500000E+00");
  EXPECT_EQ(memory->RecallABC(1), S_OK);
  EXPECT_EQ(AskDirect("CURR?"), "+2.500000E+00");
  EXPECT_EQ(memory->Recall(3), S_OK);
  EXPECT_EQ(AskDirect("CURR?"), "+1.500000E+00");
}

// The driver sends any number, range checking on; only the instrument's
// status, when checked, turns its refusal into a failure.
TEST_F(MemoryTest, ANumberIsSentUncheckedAndTheInstrumentsRefusalComesFromTheStatusPoll) {
  StartSimulator({.model = "ORX650NT"});
  ASSERT_EQ(InitializeOnSimulator(false, false, "RangeCheck=true"), S_OK);
  const com::ComPtr<M> memory = InputFace<M>();
  ASSERT_TRUE(memory);
  ForgetTranscript();
  EXPECT_EQ(memory->Store(100), S_OK);
  EXPECT_EQ(memory->Recall(-1), S_OK);
  Sync();
  EXPECT_THAT(Sent(), ElementsAre("*SAV 100", "*RCL -1", "*OPC?"));

  ASSERT_EQ(Face<IIviDriverOperation>()->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
  ForgetTranscript();
  EXPECT_THAT(memory->StoreABC(3),
              FailsWith(kInstrumentError,
                        "TorvaneOrx4n: Instrument error detected.  Use ErrorQuery() to determine error(s)."));
  EXPECT_THAT(Sent(), ElementsAre("MEM:SAVE 3", "*ESR?"));
}

TEST_F(MemoryTest, EveryMemberFailsWhileSimulatingAsItHasNoSimulationBranch) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  const com::ComPtr<M> memory = InputFace<M>();
  ASSERT_TRUE(memory);
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.name);
    EXPECT_THAT((memory.Get()->*member.call)(1), orxtest::FailsWithCode(orxtest::kNotInitialized));
  }
}

}  // namespace
