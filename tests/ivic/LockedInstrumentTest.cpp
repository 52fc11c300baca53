// A VXI-11 instrument that another client has locked (its device lock):
// the instrument refuses the session's reads and writes with VXI-11 error
// 11, and the C functions return TVORX4N_ERROR_IO_GENERAL with the
// instrument's words for the session, on every path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "DriverSessionFixture.h"
#include "platform/visa/Vxi11Device.h"
#include "support/FakeVxi11Server.h"
#include "support/Vxi11OtherClient.h"
#include "support/WaitUntil.h"

namespace {

using ivictest::TakeSessionError;
using orxtest::FakeVxi11Server;

// VISA's words for a resource that is locked, which the instrument's follow.
constexpr const char* kLockedText =
    "Specified type of lock cannot be obtained, or specified operation cannot be performed, because the "
    "resource is locked.";

// Fixture that points the driver at a fake VXI-11 server by exporting the fake's portmapper port
// through an environment variable, so INSTR resources opened in a test reach the fake.
class LockedInstrument : public ivictest::DriverSession {
 protected:
  void SetUp() override {
    DriverSession::SetUp();
    // Set after the base SetUp and cleared after the base TearDown, so the variable is in place
    // for every Open and Close the test body makes.
    const std::string port = std::to_string(m_server.PortmapperPort());
    ::setenv(visa::kVxi11PortmapperPortVariable, port.c_str(), 1);
  }
  void TearDown() override {
    DriverSession::TearDown();
    ::unsetenv(visa::kVxi11PortmapperPortVariable);
  }
  // A member, so it is constructed before SetUp runs and its ports are known there.
  FakeVxi11Server m_server;
};

TEST_F(LockedInstrument, ErrorElevenReachesACClientAsAnIoErrorWithTheInstrumentsWords) {
  ViByte reply[16] = {};
  const std::string message = ":VOLT 1\n";
  // Each case holds the C function's name for failure traces, the call made on the open session,
  // and the text the driver appends in parentheses after kLockedText, naming the refused VXI-11
  // operation.
  const struct {
    const char* function;
    std::function<ViStatus(ViSession)> call;
    const char* saw;
  } cases[] = {
      {"tvorx4n_viRead",
       [&](ViSession vi) {
         ViInt64 count = -1;
         return tvorx4n_viRead(vi, sizeof reply, reply, &count);
       },
       "device_read: the instrument reported VXI-11 error 11 (device locked by another link)"},
      {"tvorx4n_viWrite",
       [&](ViSession vi) {
         ViInt64 count = -1;
         return tvorx4n_viWrite(vi, static_cast<ViInt64>(message.size()),
                                reinterpret_cast<const ViByte*>(message.data()), &count);
       },
       "device_write: the instrument reported VXI-11 error 11 (device locked by another link)"},
      {"tvorx4n_SetVoltageLevel", [](ViSession vi) { return tvorx4n_SetVoltageLevel(vi, "", 2.5); },
       "device_write: the instrument reported VXI-11 error 11 (device locked by another link)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Queued once per iteration because each iteration opens a fresh session, whose initialization
    // reads one identification reply.
    m_server.QueueRead(
        {0, visa::kVxi11ReasonEnd, "Torvane,ORX130N,SIM000001,1.00\n"});  // Initialize's "*IDN?"
    const ViSession vi = Open("TCPIP0::127.0.0.1::inst0::INSTR", "");
    ASSERT_NE(vi, VI_NULL);
    // A second link, with an id one above the fake's own, takes the lock only after Open has
    // succeeded, so the session's own link is refused only for the call under test.
    orxtest::Vxi11OtherClient other(m_server.CorePort());
    ASSERT_EQ(other.LinkAndLock(FakeVxi11Server::kLinkId + 1), 0);
    EXPECT_EQ(c.call(vi), TVORX4N_ERROR_IO_GENERAL);
    const ivictest::SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, TVORX4N_ERROR_IO_GENERAL);
    EXPECT_EQ(error.text, std::string(kLockedText) + " (" + c.saw + ")");
    EXPECT_EQ(Close(vi), VI_SUCCESS);
    other.Close();
    // Waits until the fake has dropped both links, so no lock is left over for the next case.
    ASSERT_TRUE(orxtest::WaitUntil([&] { return m_server.Links().empty(); }));
  }
}

}  // namespace
