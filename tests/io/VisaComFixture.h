// A closed VISA-COM session of the driver with fake call-backs, for tests
// that open it on real transports (TCP, VXI-11, serial, USBTMC).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "io/visacom/IoSessionFactory.h"
#include "io/visacom/VisaComSession.h"
#include "platform/com/Activation.h"
#include "platform/visa/VisaTestSupport.h"
#include "support/FakeCallbacks.h"

namespace orxtest {

class VisaComFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    visa::test::UseTestLockDir();
    ASSERT_EQ(orx::CreateVisaComIoSession(m_owner), S_OK);
    m_session = dynamic_cast<CVisaComSession*>(m_owner.get());
    ASSERT_NE(m_session, nullptr);
  }
  void TearDown() override { EXPECT_EQ(m_session->Close(), S_OK); }

  HRESULT Open(const std::string& resource) {
    return m_session->Initialize(resource, &m_poller, &m_reporter, &m_enums);
  }

  FakeErrorReporter m_reporter;
  FakeErrorPoller m_poller;
  FakeEnumFormatter m_enums{{}};
  orx::IoSessionPtr m_owner;
  CVisaComSession* m_session = nullptr;
};

}  // namespace orxtest
