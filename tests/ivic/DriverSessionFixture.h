// IVI-C sessions on the real driver class, served in this process: a session
// in simulation, or one against the instrument simulator over TCP whose
// transcript shows the exact messages each call sent.
//
//   TEST_F(DriverSession, ...) {
//     const ViSession vi = OpenOnSimulator();       // or OpenSimulated()
//     ForgetTranscript();
//     EXPECT_EQ(tvorx4n_SetEnabled(vi, "", VI_TRUE), VI_SUCCESS);
//     EXPECT_THAT(Sent(), ElementsAre("INP ON"));
//   }
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/TorvaneOrx4n.h"
#include "framework/LifecycleTestSupport.h"
#include "include/tvorx4n.h"
#include "input/InputFactory.h"
#include "ivic/Session.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/visa/VisaTestSupport.h"
#include "support/SyncQuery.h"
#include "support/TempRegistry.h"
#include "tools/simulator/Server.h"

namespace ivictest {

// Serves the real driver class, with the input layer's factory, in this process.
class RealRootFactory final : public com::Object<RealRootFactory, IClassFactory> {
 public:
  static constexpr bool kCountsInModule = false;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    orx::SetInputFactory(&orx::CreateInputNode);
    return orx::CreateTorvaneOrx4n(outer, riid, ppv);
  }
  HRESULT LockServer(INT) override { return S_OK; }
};

// The error recorded for a session, as tvorx4n_GetError gives it (and clears it).
struct SessionError {
  ViStatus code = VI_SUCCESS;
  std::string text;
};
inline SessionError TakeSessionError(ViSession vi) {
  SessionError error;
  ViChar text[1024] = {};
  (void)tvorx4n_GetError(vi, &error.code, static_cast<ViInt32>(sizeof text), text);
  error.text = text;
  (void)tvorx4n_ClearError(vi);
  return error;
}

class DriverSession : public ::testing::Test {
 protected:
  void SetUp() override {
    visa::test::UseTestLockDir();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(com::CreateInstance<RealRootFactory>(m_factory.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_TorvaneOrx4n, m_factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_cookie),
              S_OK);
  }
  void TearDown() override {
    for (const ViSession vi : m_sessions) EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
    EXPECT_EQ(CoRevokeClassObject(m_cookie), S_OK);
    if (server) server->Stop();
    CoUninitialize();
  }

  // A session in simulation (options as InitWithOptions takes them).
  ViSession OpenSimulated(const std::string& options = "Simulate=true") {
    return Open("TCPIP::127.0.0.1::5025::SOCKET", options);
  }
  // A session against the simulator (started once) over TCP.
  ViSession OpenOnSimulator(const std::string& options = "") {
    StartSimulator();
    return Open("TCPIP::127.0.0.1::" + std::to_string(server->Port()) + "::SOCKET", options);
  }
  ViSession Open(const std::string& resource, const std::string& options) {
    ViSession vi = VI_NULL;
    const ViStatus status = tvorx4n_InitWithOptions(const_cast<ViChar*>(resource.c_str()), VI_FALSE, VI_FALSE,
                                                    options.c_str(), &vi);
    EXPECT_EQ(status, VI_SUCCESS) << TakeSessionError(VI_NULL).text;
    if (vi != VI_NULL) m_sessions.push_back(vi);
    return vi;
  }
  // Closes a session that Open gave, before the test ends.
  ViStatus Close(ViSession vi) {
    std::erase(m_sessions, vi);
    return tvorx4n_close(vi);
  }
  void StartSimulator(orx::sim::ServerOptions options = {}) {
    if (server) return;
    options.idleTimeout = std::chrono::milliseconds(0);
    if (options.transcriptLines == 0) options.transcriptLines = 8192;
    server = std::make_unique<orx::sim::Server>(options);
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
  }

  // The simulator's transcript: "> message" received, "< reply" sent. A
  // message written without a reply may reach it after the call returned:
  // query something before asserting on plain writes.
  std::vector<std::string> Transcript() const {
    return server ? server->Transcript() : std::vector<std::string>{};
  }
  // The messages the simulator received since the last ForgetTranscript.
  std::vector<std::string> Sent() const {
    std::vector<std::string> sent;
    const std::vector<std::string> lines = Transcript();
    for (std::size_t i = m_seen; i < lines.size(); ++i)
      if (lines[i].rfind("> ", 0) == 0) sent.push_back(lines[i].substr(2));
    return sent;
  }
  void ForgetTranscript() { m_seen = Transcript().size(); }
  // What the simulator received since the last ForgetTranscript, once
  // everything the session sent so far has arrived: a query of the test's own
  // follows on the session's connection (see SyncQuery.h) and is left out.
  // Use it wherever a test asserts that nothing, or nothing more, was sent.
  std::vector<std::string> Received(ViSession vi) {
    SyncWith(vi);
    return orxtest::BeforeSync(Sent());
  }
  // Returns once everything the session sent so far has reached its instrument.
  static void SyncWith(ViSession vi) {
    com::ComPtr<ITorvaneOrx4n> driver;
    ASSERT_EQ(GetSessionInterface(vi, driver.ReleaseAndGetAddressOf()), VI_SUCCESS);
    orxtest::SyncWithInstrument(driver.Get());
  }

  orxtest::TempRegistry registry;
  lifetest::TempStore store;
  std::unique_ptr<orx::sim::Server> server;

 private:
  com::ComPtr<IClassFactory> m_factory;
  DWORD m_cookie = 0;
  std::vector<ViSession> m_sessions;
  std::size_t m_seen = 0;
};

}  // namespace ivictest
