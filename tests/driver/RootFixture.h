// A TorvaneOrx4n object as a client gets it, with COM joined, an empty
// registry and configuration store, and the instrument simulator on demand:
//
//   class DataTest : public orxtest::RootFixture {};
//   TEST_F(DataTest, ...) {
//     ASSERT_EQ(InitializeOnSimulator(), S_OK);       // or InitializeSimulated()
//     ... Face<ITorvaneOrx4nData>()->get_Point(&n) ...
//     EXPECT_THAT(Sent(), ElementsAre("DATA:POIN?"));  // what the simulator received
//     EXPECT_THAT(Received(), ElementsAre("DATA:POIN?"));  // the same, and nothing after it
//   }
//
// A driver left initialised is closed at the end of the test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/TorvaneOrx4n.h"
#include "framework/LifecycleTestSupport.h"
#include "platform/com/Bstr.h"
#include "platform/visa/VisaTestSupport.h"
#include "support/Matchers.h"
#include "support/SyncQuery.h"
#include "tools/simulator/Server.h"

namespace orxtest {

class RootFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    visa::test::UseTestLockDir();
    ASSERT_EQ(orx::CreateTorvaneOrx4n(nullptr, ITorvaneOrx4n::kIid, reinterpret_cast<void**>(&driver)), S_OK);
  }
  void TearDown() override {
    if (driver) {
      VARIANT_BOOL initialized = VARIANT_FALSE;
      if (driver->get_Initialized(&initialized) == S_OK && initialized) (void)driver->Close();
      driver->Release();
      driver = nullptr;
    }
    if (server) server->Stop();
    (void)TakeError();
  }

  // Initialises in simulation: nothing is opened.
  HRESULT InitializeSimulated(const std::string& options = "Simulate=true") {
    return Initialize("TCPIP::127.0.0.1::5025::SOCKET", false, false, options);
  }
  // Starts the simulator (once) and initialises against it over TCP.
  HRESULT InitializeOnSimulator(bool idQuery = false, bool reset = false, const std::string& options = "") {
    StartSimulator();
    return Initialize(Resource(), idQuery, reset, options);
  }
  HRESULT Initialize(const std::string& resource, bool idQuery, bool reset, const std::string& options) {
    const com::Bstr name = com::Bstr::FromUtf8(resource);
    const com::Bstr optionString = com::Bstr::FromUtf8(options);
    return driver->Initialize(name.Get(), idQuery ? VARIANT_TRUE : VARIANT_FALSE,
                              reset ? VARIANT_TRUE : VARIANT_FALSE, optionString.Get());
  }
  void StartSimulator(orx::sim::ServerOptions options = {}) {
    if (server) return;
    options.idleTimeout = std::chrono::milliseconds(0);
    if (options.transcriptLines == 0) options.transcriptLines = 4096;
    server = std::make_unique<orx::sim::Server>(options);
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
  }
  std::string Resource() const { return "TCPIP::127.0.0.1::" + std::to_string(server->Port()) + "::SOCKET"; }

  // The simulator's transcript: "> message" received, "< reply" sent.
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
  // everything the driver sent so far has arrived: a write without a reply may
  // still be on its way when its call returns, so a query of the test's own
  // follows on the same connection (see SyncQuery.h); it is left out. Use it
  // wherever a test asserts that nothing, or nothing more, was sent.
  std::vector<std::string> Received() {
    orxtest::SyncWithInstrument(driver);
    return orxtest::BeforeSync(Sent());
  }

  // The face I of the driver, AddRef'd.
  template <class I>
  com::ComPtr<I> Face() {
    com::ComPtr<I> face;
    EXPECT_EQ(driver->QueryInterface(I::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())), S_OK);
    return face;
  }

  orxtest::TempRegistry registry;
  lifetest::TempStore store;
  lifetest::ComThread com;
  ITorvaneOrx4n* driver = nullptr;
  std::unique_ptr<orx::sim::Server> server;

 private:
  std::size_t m_seen = 0;
};

}  // namespace orxtest
