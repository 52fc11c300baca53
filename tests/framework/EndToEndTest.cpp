// The driver against the instrument simulator over the real TCP transport
// and the VISA-COM session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LifecycleTestSupport.h"
#include "io/engine/IoInterfaces.h"
#include "support/HResults.h"
#include "support/Matchers.h"
#include "tools/simulator/Server.h"

namespace {

using namespace lifetest;
using namespace std::chrono_literals;
using orxtest::FailsWith;
using orxtest::TakeError;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using orxtest::kIdQueryFailed;
using orxtest::kInstrumentError;

class EndToEndTest : public LifeFixture {
 protected:
  void SetUp() override {
    LifeFixture::SetUp();
    driver->ownSession = false;  // the driver's own VISA-COM session
    server = std::make_unique<orx::sim::Server>(orx::sim::ServerOptions{.idleTimeout = 0ms});
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
    resource = "TCPIP::127.0.0.1::" + std::to_string(server->Port()) + "::SOCKET";
  }
  void TearDown() override {
    LifeFixture::TearDown();
    server->Stop();
  }

  std::unique_ptr<orx::sim::Server> server;
  std::string resource;
};

TEST_F(EndToEndTest, InitializeQueryResetSelfTestErrorsAndClose) {
  ASSERT_EQ(driver->InitializeCall(resource, true, true, "QueryInstrStatus=true"), S_OK);
  EXPECT_TRUE(driver->IsIoSessionOpen());
  EXPECT_EQ(driver->Manufacturer(), "Torvane");
  EXPECT_EQ(driver->GetInstrumentModel(), "ORX130N");
  EXPECT_EQ(driver->Serial(), "SIM000001");
  EXPECT_EQ(driver->Firmware(), "1.00");
  ASSERT_NE(driver->Input(), nullptr);

  int32_t result = -1;
  com::Bstr message;
  EXPECT_EQ(driver->SelfTest(&result, message.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message.ToUtf8(), "Selftest passed");
  EXPECT_EQ(driver->Reset(), S_OK);

  // An unknown header sets a command error: the status poll after the write
  // reports it, and the error query reads the entry without polling again.
  IIoSession* session = driver->GetIoSession();
  ASSERT_NE(session, nullptr);
  EXPECT_THAT(
      session->WriteString(std::string(":BOGUS:HEADER"), true, kIoKeepTimeout),
      FailsWith(kInstrumentError, std::string("TorvaneOrx4n: Instrument error detected.  Use ErrorQuery() "
                                              "to determine error(s).")));
  int32_t code = 0;
  EXPECT_EQ(driver->ErrorQuery(&code, message.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(code, -113);
  EXPECT_EQ(message.ToUtf8(), "Undefined header");
  EXPECT_EQ(driver->ErrorQuery(&code, message.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(driver->GetQueryInstrumentStatus());
  // The event status register was cleared by its read: the poll passes.
  EXPECT_EQ(driver->PollInstrumentStatus(), S_OK);

  ASSERT_EQ(driver->CloseCall(), S_OK);
  EXPECT_FALSE(driver->IsIoSessionOpen());
  EXPECT_EQ(driver->Input(), nullptr);
}

TEST_F(EndToEndTest, AnIdentityOutsideTheModelTableFailsAndUnwinds) {
  orx::sim::Faults faults;
  faults.garbage = true;
  server->SetFaults(faults);
  const HRESULT hr = driver->InitializeCall(resource, true, false, "");
  // The garbage reply has no model field: no empty model is named, the reply is quoted.
  EXPECT_THAT(hr,
              FailsWith(kIdQueryFailed,
                        std::string("TorvaneOrx4n: Instrument ID query failed.\r\n"
                                    "The instrument answered *IDN? with '\\x01\\xfeGARBAGE\\xff'.\r\n"
                                    "Supported models: ORX130N, ORX270N, ORX880N, ORX9100NR, "
                                    "ORX14000NR, ORX650NT, ORX1300NT, ORX2600NT, ORX9100NT, ORX14000NT.")));
  EXPECT_FALSE(driver->IsInitialized());
  EXPECT_FALSE(driver->IsIoSessionOpen());
  EXPECT_EQ(driver->Input(), nullptr);
  (void)TakeError();

  server->SetFaults(orx::sim::Faults{});
  ASSERT_EQ(driver->InitializeCall(resource, true, false, ""), S_OK);
  EXPECT_EQ(driver->GetInstrumentModel(), "ORX130N");
  ASSERT_EQ(driver->CloseCall(), S_OK);
}

}  // namespace
