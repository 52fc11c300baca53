// The fixture of the client tests: libtvorx4n.so registered in a temporary
// registry, as an installed driver would be, so that the library's own COM
// activation finds the driver class. Tests that need a working driver fail
// at once when the module serves no class object for CLSID_TorvaneOrx4n.
#pragma once

#include <gtest/gtest.h>

#include "include/TorvaneOrx4nIds.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "support/TempRegistry.h"

// The module's entry points, as libtvorx4n.so exports them.
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllCanUnloadNow();
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

namespace ctest {

class RegisteredModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DllRegisterServer(), S_OK); }

  static bool DriverClassIsServed() {
    IClassFactory* factory = nullptr;
    if (DllGetClassObject(CLSID_TorvaneOrx4n, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK)
      return false;
    factory->Release();
    return true;
  }
  // No object of the module is alive (and no client holds it locked).
  static bool NoObjectAlive() { return DllCanUnloadNow() == S_OK; }

 private:
  orxtest::TempRegistry m_registry;
};

}  // namespace ctest

// The library serves the driver class; a library that stopped serving it fails
// the test rather than skipping it.
#define ORX_REQUIRE_DRIVER_CLASS() \
  ASSERT_TRUE(DriverClassIsServed()) << "libtvorx4n.so serves no class object for CLSID_TorvaneOrx4n"
