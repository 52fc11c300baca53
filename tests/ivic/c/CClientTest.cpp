// The C client (CClient.c, C11 against include/ only) run against the built
// libtvorx4n.so: in simulation, and against the instrument simulator over
// TCP.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "CClient.h"
#include "ClientFixture.h"
#include "tools/simulator/Server.h"

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using CClient = ctest::RegisteredModule;

// Each TVORX4N_FUNCTION entry of the .def file expands to one lookup of that name among the
// symbols already loaded into the process, so a declared function the library does not export
// fails under its own name.
TEST_F(CClient, EveryFunctionOfTheHeaderIsExported) {
#define TVORX4N_FUNCTION(result, name, params) EXPECT_NE(dlsym(RTLD_DEFAULT, #name), nullptr) << #name;
#include "tvorx4n_sessions.def"
}

TEST_F(CClient, CallsWithoutADriverObjectFailWithTheirStatusAndText) {
  CClientNoDriver r;
  CClientCallsWithoutADriver(&r);
  EXPECT_EQ(r.initWithoutVi, IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(r.initWithOptionsWithoutVi, IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(r.closeNull, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(r.lockNull, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(r.unlockNull, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(r.closeUnknown, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(r.getErrorUnknown, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(r.clearErrorUnknown, IVI_ERROR_INVALID_SESSION_HANDLE);
  // The read itself succeeds; the thread error it returns is the one the last failing call above
  // left.
  EXPECT_EQ(r.getErrorNull, VI_SUCCESS);
  EXPECT_EQ(r.errorNull, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_STREQ(r.textNull, "Invalid session handle.");
  // Clearing through VI_NULL succeeds and leaves VI_SUCCESS as the thread's error.
  EXPECT_EQ(r.clearErrorNull, VI_SUCCESS);
  EXPECT_EQ(r.errorAfterClear, VI_SUCCESS);
}

// Open, lock, unlock, close, and a second close of the same handle.
void ExpectWholeSession(const CClientSession& r) {
  // An ASSERT here leaves only this helper, so the caller's NoObjectAlive check still runs after a
  // failed open.
  ASSERT_EQ(r.open, VI_SUCCESS) << r.openErrorText;
  EXPECT_NE(r.vi, VI_NULL);
  EXPECT_EQ(r.lock, VI_SUCCESS);
  EXPECT_EQ(r.hasLockAfterLock, VI_TRUE);
  EXPECT_EQ(r.lockWhileFlagSet, VI_SUCCESS);
  EXPECT_EQ(r.nestedLock, VI_SUCCESS);
  EXPECT_EQ(r.nestedUnlock, VI_SUCCESS);
  EXPECT_EQ(r.unlock, VI_SUCCESS);
  EXPECT_EQ(r.hasLockAfterUnlock, VI_FALSE);
  EXPECT_EQ(r.close, VI_SUCCESS);
  // A closed handle is no longer known, so closing it again is refused like a handle never opened.
  EXPECT_EQ(r.secondClose, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(r.getErrorAfterSecondClose, VI_SUCCESS);
  EXPECT_EQ(r.errorAfterSecondClose, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_STREQ(r.textAfterSecondClose, "Invalid session handle.");
}

TEST_F(CClient, OpensASessionInSimulationLocksItAndClosesIt) {
  ORX_REQUIRE_DRIVER_CLASS();
  CClientSession r;
  CClientRunSession("TCPIP::127.0.0.1::5025::SOCKET", "Simulate=true", VI_FALSE, VI_FALSE, &r);
  ExpectWholeSession(r);
  EXPECT_TRUE(NoObjectAlive());
}

TEST_F(CClient, OpensASessionOnTheSimulatorWithIdQueryAndReset) {
  ORX_REQUIRE_DRIVER_CLASS();
  orx::sim::Server server({.idleTimeout = 0ms, .transcriptLines = 256});
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(server.Port()) + "::SOCKET";
  CClientSession r;
  CClientRunSession(resource.c_str(), nullptr, VI_TRUE, VI_TRUE, &r);
  ExpectWholeSession(r);
  const std::vector<std::string> transcript = server.Transcript();
  // ID query and reset are both VI_TRUE, so the open must send *IDN? and a *RST must appear
  // somewhere; HasSubstr lets the *RST travel together with other commands.
  EXPECT_THAT(transcript, Contains(StartsWith("> *IDN?")));
  EXPECT_THAT(transcript, Contains(HasSubstr("*RST")));
  server.Stop();
  EXPECT_TRUE(NoObjectAlive());
}

TEST_F(CClient, ANullResourceNameIsRefusedWithATextNamingIt) {
  ORX_REQUIRE_DRIVER_CLASS();
  CClientRefusal r;
  CClientOpenWithoutResourceName(&r);
  EXPECT_EQ(r.open, IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(r.vi, VI_NULL);
  EXPECT_EQ(r.getError, VI_SUCCESS);
  EXPECT_EQ(r.errorCode, IVI_ERROR_INVALID_VALUE);
  EXPECT_THAT(r.text, HasSubstr("ResourceName"));
  // The size counts the terminating null: a 40-character text gives 41.
  EXPECT_EQ(r.sizeQuery, static_cast<ViStatus>(std::strlen(r.text) + 1));
  EXPECT_TRUE(NoObjectAlive());
}

// A refused open leaves *Vi at VI_NULL, its text for the thread, and no
// object of the module alive.
TEST_F(CClient, AnOpenThatFailsLeavesNoSessionAndNoObject) {
  ORX_REQUIRE_DRIVER_CLASS();
  // Started only to get a port and stopped at once, so the resource below names a local port where
  // nothing listens.
  orx::sim::Server gone({.idleTimeout = 0ms});
  std::string error;
  ASSERT_TRUE(gone.Start(error)) << error;
  const std::string refused = "TCPIP::127.0.0.1::" + std::to_string(gone.Port()) + "::SOCKET";
  gone.Stop();
  struct Case {
    std::string resource;
    const char* says;
  };
  // Both cases fail with the same I/O status and differ only in the text naming the cause: a port
  // that refuses connections, and a resource string with an unknown bus name.
  const Case cases[] = {
      {refused, "is not accepting any connections"},
      {"NOSUCHBUS0::1::INSTR", "Invalid resource reference specified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    CClientSession r;
    // Options "" takes the tvorx4n_InitWithOptions path, with an ID query requested.
    CClientRunSession(c.resource.c_str(), "", VI_TRUE, VI_FALSE, &r);
    EXPECT_EQ(r.open, TVORX4N_ERROR_IO_GENERAL);  // the resource cannot be opened
    EXPECT_EQ(r.vi, VI_NULL);
    EXPECT_THAT(r.openErrorText, ::testing::StartsWith("TorvaneOrx4n: I/O error: "));
    EXPECT_THAT(r.openErrorText, ::testing::HasSubstr(c.says));
    EXPECT_THAT(r.openErrorText, ::testing::EndsWith("Failed to open VISA resource."));
    // Checked inside the loop, so a leaked object is reported under the trace of the case that
    // left it.
    EXPECT_TRUE(NoObjectAlive());
  }
}

}  // namespace
