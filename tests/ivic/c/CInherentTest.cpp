// The inherent functions called by a C client (CInherent.c, C11 against
// include/ only) on the built libtvorx4n.so: in simulation, and against the
// instrument simulator over TCP, where the exact messages are checked.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "CInherent.h"
#include "ClientFixture.h"
#include "tools/simulator/Server.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using CInherent = ctest::RegisteredModule;

TEST_F(CInherent, EveryInherentFunctionOfTheHeaderIsExported) {
#define TVORX4N_FUNCTION(result, name, params) EXPECT_NE(dlsym(RTLD_DEFAULT, #name), nullptr) << #name;
#include "tvorx4n_inherent.def"
}

TEST_F(CInherent, ErrorMessageGivesTheTextOfAStatusWithoutASession) {
  CInherentMessages r;
  CInherentErrorMessages(&r);
  EXPECT_EQ(r.known, VI_SUCCESS);
  EXPECT_STREQ(r.knownText, "ID Query is not supported by this instrument.");
  EXPECT_EQ(r.unknown, VI_SUCCESS);
  EXPECT_STREQ(r.unknownText, "");
  EXPECT_EQ(r.sizeOfKnown, static_cast<ViStatus>(std::strlen(r.knownText) + 1));
}

// The text a function that the driver does not support leaves.
std::string NotSupported(const char* member) {
  return std::string("TorvaneOrx4n: Does not support this class-compliant feature: method '") + member + "'.";
}

void ExpectSucceeded(const CInherentCall& call, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(call.status, VI_SUCCESS) << call.errorText;
  EXPECT_EQ(call.errorCode, VI_SUCCESS);
}

// What every session gives, simulated or not.
void ExpectCommonResults(const CInherentSession& r) {
  ExpectSucceeded(r.reset, "reset");
  ExpectSucceeded(r.resetWithDefaults, "ResetWithDefaults");
  ExpectSucceeded(r.disable, "Disable");
  ExpectSucceeded(r.invalidateAllAttributes, "InvalidateAllAttributes");
  ExpectSucceeded(r.selfTest, "self_test");
  EXPECT_EQ(r.testResult, 0);
  EXPECT_STREQ(r.testMessage, "Selftest passed");
  ExpectSucceeded(r.errorQuery, "error_query");
  EXPECT_EQ(r.errorCode, 0);
  ExpectSucceeded(r.revisionQuery, "revision_query");
  EXPECT_STRNE(r.driverRev, "");

  // No coercion is ever recorded.
  ExpectSucceeded(r.coercionRecord, "GetNextCoercionRecord");
  EXPECT_STREQ(r.record, "");
  EXPECT_EQ(r.coercionRecordSize, 1);

  // Interchange checking is not supported.
  const struct {
    const CInherentCall& call;
    const char* member;
  } unsupported[] = {
      {r.nextInterchangeWarning, "GetNextInterchangeWarning"},
      {r.clearInterchangeWarnings, "ClearInterchangeWarnings"},
      {r.resetInterchangeCheck, "ResetInterchangeCheck"},
  };
  for (const auto& u : unsupported) {
    SCOPED_TRACE(u.member);
    EXPECT_EQ(u.call.status, IVI_ERROR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(u.call.errorCode, IVI_ERROR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(u.call.errorText, NotSupported(u.member));
  }
  EXPECT_EQ(r.warning[0], '#') << "a failed call wrote into the caller's buffer";
  EXPECT_EQ(r.close, VI_SUCCESS);
}

TEST_F(CInherent, EveryInherentFunctionWorksInSimulation) {
  ORX_REQUIRE_DRIVER_CLASS();
  CInherentSession r;
  CInherentRunSession("TCPIP::127.0.0.1::5025::SOCKET", "Simulate=true", VI_FALSE, &r);
  ASSERT_EQ(r.open, VI_SUCCESS) << r.openErrorText;
  ExpectCommonResults(r);
  EXPECT_STREQ(r.errorMessage, "No error.");
  EXPECT_EQ(std::string(r.instrRev), std::string("Sim") + r.driverRev);
  EXPECT_TRUE(NoObjectAlive());
}

TEST_F(CInherent, ResetSelfTestAndErrorQueryReachTheInstrument) {
  ORX_REQUIRE_DRIVER_CLASS();
  orx::sim::Server server({.firmware = "2.07", .idleTimeout = 0ms, .transcriptLines = 256});
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(server.Port()) + "::SOCKET";
  CInherentSession r;
  CInherentRunSession(resource.c_str(), "", VI_TRUE, &r);
  ASSERT_EQ(r.open, VI_SUCCESS) << r.openErrorText;
  ExpectCommonResults(r);
  EXPECT_STREQ(r.errorMessage, "No error");
  EXPECT_STREQ(r.instrRev, "2.07");
  server.Stop();

  // From the first reset on: reset, reset with defaults and disable each
  // reset the instrument; the self test and the error query ask it; the
  // revisions, the cache and the interchange functions send nothing.
  const std::vector<std::string> transcript = server.Transcript();
  const auto first = std::find(transcript.begin(), transcript.end(), "> *RST;*OPC?");
  ASSERT_NE(first, transcript.end());
  EXPECT_THAT(std::vector<std::string>(transcript.begin(), first), Not(IsEmpty())) << "the open asked *IDN?";
  EXPECT_THAT(std::vector<std::string>(first, transcript.end()),
              ElementsAre("> *RST;*OPC?", "< 1", "> *RST;*OPC?", "< 1", "> *RST;*OPC?", "< 1", "> *TST?",
                          "< 0", "> :SYST:ERR?", "< 0,\"No error\""));
  EXPECT_TRUE(NoObjectAlive());
}

}  // namespace
