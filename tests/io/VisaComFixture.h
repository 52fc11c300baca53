// A closed VISA-COM session of the driver with fake call-backs, for tests
// that open it on real transports (TCP, VXI-11, serial, USBTMC). It is held
// as the driver holds its own: embedded, with the VISA-COM classes it opens
// with registered first.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "io/visacom/VisaComSession.h"
#include "platform/com/Activation.h"
#include "platform/visa/ClassObjects.h"
#include "platform/visa/VisaCom.h"
#include "platform/visa/VisaTestSupport.h"
#include "support/FakeCallbacks.h"

namespace orxtest {

class VisaComFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    visa::test::UseTestLockDir();
    ASSERT_EQ(visa::RegisterClassObjects(), S_OK);
  }
  void TearDown() override { EXPECT_EQ(m_session->Close(), S_OK); }

  HRESULT Open(const std::string& resource) {
    return m_session->Initialize(resource, &m_poller, &m_reporter, &m_enums);
  }

  FakeErrorReporter m_reporter;
  FakeErrorPoller m_poller;
  FakeEnumFormatter m_enums{{}};
  CVisaComSession m_owned;
  CVisaComSession* const m_session = &m_owned;
};

}  // namespace orxtest
