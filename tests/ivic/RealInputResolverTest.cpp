// The selector resolver against the real driver and input classes, in
// simulation: every accepted form of the one input's name reaches the same
// input object, through each interface an IVI-C function asks for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "DriverSessionFixture.h"
#include "driver/TorvaneOrx4n.h"
#include "include/tvorx4n.h"
#include "input/TorvaneOrx4nInput.h"
#include "ivic/Selector.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "support/TempRegistry.h"

namespace {

using ivictest::RealRootFactory;

class RealInputResolver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(com::CreateInstance<RealRootFactory>(m_factory.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_TorvaneOrx4n, m_factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_cookie),
              S_OK);
    ASSERT_EQ(tvorx4n_InitWithOptions(const_cast<ViChar*>("TCPIP::127.0.0.1::5025::SOCKET"), VI_FALSE,
                                      VI_FALSE, "Simulate=true", &m_vi),
              VI_SUCCESS);
  }
  void TearDown() override {
    if (m_vi != VI_NULL) {
      EXPECT_EQ(tvorx4n_close(m_vi), VI_SUCCESS);
    }
    EXPECT_EQ(CoRevokeClassObject(m_cookie), S_OK);
    CoUninitialize();
  }

  // The identity of the one input the selector resolves to, through I.
  template <class I>
  IUnknown* Resolve(const char* selector, bool writer) {
    std::vector<com::ComPtr<I>> faces;
    EXPECT_EQ(GetRepCapInterfaces<I>(m_vi, selector, writer, &faces), VI_SUCCESS) << selector;
    EXPECT_EQ(faces.size(), 1u) << selector;
    if (faces.size() != 1) return nullptr;
    com::ComPtr<IUnknown> identity;
    EXPECT_EQ(
        faces[0]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.ReleaseAndGetAddressOf())),
        S_OK);
    return identity.Get();  // the session's tree keeps the input alive
  }

  orxtest::TempRegistry m_registry;
  com::ComPtr<IClassFactory> m_factory;
  DWORD m_cookie = 0;
  ViSession m_vi = VI_NULL;
};

TEST_F(RealInputResolver, EveryFormOfTheNameReachesTheOneInput) {
  IUnknown* input = Resolve<ITorvaneOrx4nInput>("Input1", false);
  ASSERT_NE(input, nullptr);
  for (const char* selector : {"", "input1", " Input1 ", "[Input1]", "Input1-Input1"}) {
    SCOPED_TRACE(selector);
    EXPECT_EQ(Resolve<ITorvaneOrx4nInputCurrent>(selector, true), input);
    EXPECT_EQ(Resolve<ITorvaneOrx4nStep>(selector, true), input);
  }
}

TEST_F(RealInputResolver, AnUnknownInputIsTheDriversError) {
  std::vector<com::ComPtr<ITorvaneOrx4nInput>> faces;
  EXPECT_EQ(GetRepCapInterfaces<ITorvaneOrx4nInput>(m_vi, "Input2", true, &faces),
            static_cast<ViStatus>(0xBFFA0067));
  EXPECT_TRUE(faces.empty());
}

}  // namespace
