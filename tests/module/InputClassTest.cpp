// The input class as the module serves it: registered, but made only by the
// driver, whose class object hands the driver layer the input layer's
// factory. Activation goes through the registry to the built libtvorx4n.so
// and its own COM runtime, as a client's does (this program's runtime, linked
// in, refuses a module with a runtime of its own); the driver's own calls run
// on this program's copy of the module's class objects (GetClassObject,
// which DllGetClassObject is), whose runtime is this thread's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "LibraryRuntime.h"
#include "TestPaths.h"
#include "framework/LifecycleTestSupport.h"
#include "framework/member/MethodBody.h"
#include "include/TorvaneOrx4n.h"
#include "input/TorvaneOrx4nInput.h"
#include "module/ClassIds.h"
#include "module/ObjectMap.h"
#include "module/Registration.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassFactory.h"
#include "support/HResults.h"
#include "support/Matchers.h"
#include "support/TempRegistry.h"

namespace {

using com::ComPtr;
using orxtest::HexHr;

using orxtest::kNotInitialized;

std::string LibraryPath() {
  if (const char* dir = std::getenv("ORX_BINARY_DIR"); dir && dir[0] == '/')
    return std::string(dir) + "/libtvorx4n.so";
  return ORX_TVORX4N_FILE;
}

class ModuleInputClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::Registry registry = m_registry.Store();
    const os::Status status = orx::RegisterModule(registry, os::RegScope::kMachine, LibraryPath());
    ASSERT_TRUE(status.IsOk()) << status.Text();
  }

  orxtest::TempRegistry m_registry;
  lifetest::TempStore m_store;
  lifetest::ComThread m_com;
};

// Asked through the library's own runtime, as a client linked with it asks.
TEST_F(ModuleInputClassTest, TheInputClassHasNoClassObject) {
  void* const library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const orxtest::LibraryRuntime runtime = orxtest::LibraryRuntime::Of(library);
  ASSERT_EQ(HexHr(runtime.coInitializeEx(nullptr, COINIT_MULTITHREADED)), HexHr(S_OK));
  for (const IID& iid : {IID_IUnknown, ITorvaneOrx4nInput::kIid}) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(HexHr(runtime.coCreateInstance(orx::CLSID_TorvaneOrx4nInput, nullptr, CLSCTX_INPROC_SERVER, iid,
                                             &out)),
              HexHr(CLASS_E_CLASSNOTAVAILABLE));
    EXPECT_EQ(out, nullptr);
  }
  runtime.coUninitialize();
  dlclose(library);
}

// The driver the module makes builds its input at Initialize and hands it out.
TEST_F(ModuleInputClassTest, TheDriverOfTheModuleHasItsInput) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(HexHr(orx::GetClassObject(orx::CLSID_TorvaneOrx4n, IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()))),
            HexHr(S_OK));
  ComPtr<ITorvaneOrx4n> driver;
  ASSERT_EQ(HexHr(factory->CreateInstance(nullptr, ITorvaneOrx4n::kIid,
                                          reinterpret_cast<void**>(driver.ReleaseAndGetAddressOf()))),
            HexHr(S_OK));
  const com::Bstr resource = com::Bstr::FromUtf8("TCPIP::127.0.0.1::5025::SOCKET");
  const com::Bstr options = com::Bstr::FromUtf8("Simulate=true");
  ASSERT_EQ(HexHr(driver->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get())),
            HexHr(S_OK));
  ComPtr<ITorvaneOrx4nInputs> inputs;
  ASSERT_EQ(driver->get_Inputs(inputs.ReleaseAndGetAddressOf()), S_OK);
  int32_t count = 0;
  EXPECT_EQ(HexHr(inputs->get_Count(&count)), HexHr(S_OK));
  EXPECT_EQ(count, 1);
  ComPtr<ITorvaneOrx4nInput> input;
  EXPECT_EQ(HexHr(inputs->get_Item(nullptr, input.ReleaseAndGetAddressOf())), HexHr(S_OK));
  ComPtr<ITorvaneOrx4nPulse> pulse;
  ASSERT_NE(input.Get(), nullptr);
  EXPECT_EQ(HexHr(input->get_Pulse(pulse.ReleaseAndGetAddressOf())), HexHr(S_OK));
  EXPECT_EQ(HexHr(driver->Close()), HexHr(S_OK));

  // Held past Close and past its driver, the input builds the error
  // information of message 12 itself, for its own interface and with the
  // driver's ProgID as its source.
  driver = nullptr;
  double level = 0;
  EXPECT_EQ(HexHr(input->get_VoltageLevel(&level)), HexHr(kNotInitialized));
  const orxtest::ErrorRecord error = orxtest::TakeError();
  EXPECT_EQ(error.iid, ITorvaneOrx4nInput::kIid);
  EXPECT_EQ(error.source, "TorvaneOrx4n.TorvaneOrx4n.1");
  EXPECT_EQ(error.description, "TorvaneOrx4n: A connection to the instrument has not been established.");
}

}  // namespace
