/*
 * Resets the shared script and record under their lock, registers a fresh root factory for the
 * process, then clears the calling thread's recorded error.
 */
#include "FakeRoot.h"

namespace ivictest {

void FakeRootFixture::SetUp() {
  {
    std::lock_guard lock(Root().mutex);
    Root().script = RootScript{};
    Root().seen = RootSeen{};
  }
  ASSERT_EQ(com::CreateInstance<FakeRootFactory>(m_factory.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(CoRegisterClassObject(CLSID_TorvaneOrx4n, m_factory.Get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &m_classCookie),
            S_OK);
  (void)tvorx4n_ClearError(VI_NULL);
}

}  // namespace ivictest
