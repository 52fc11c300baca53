// The built libtvorx4n.so's type library as a client finds it: registered
// into a temporary registry, looked up by LIBID and version, loaded from the
// module, and the driver class's class information served from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "TestPaths.h"
#include "TorvaneOrx4n.h"
#include "driver/TypeLibrary.h"
#include "module/Registration.h"
#include "platform/com/ClassInfo.h"
#include "platform/com/Object.h"
#include "platform/com/TypeInfo.h"
#include "platform/com/TypeInfoText.h"
#include "support/Matchers.h"
#include "support/TempRegistry.h"

namespace {

using com::ComPtr;
using orxtest::HexHr;
using orxtest::ImplTexts;
using orxtest::NameOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ORX_BINARY_DIR is used only when it is set and absolute (starts with '/'); otherwise the build's
// ORX_TVORX4N_FILE is used. The registration stores this path, and the path check in
// FoundByLibidAtVersionOneThree compares against a second call, so both calls must agree.
std::string LibraryPath() {
  if (const char* dir = std::getenv("ORX_BINARY_DIR"); dir && dir[0] == '/')
    return std::string(dir) + "/libtvorx4n.so";
  return ORX_TVORX4N_FILE;
}

// A class with the driver class's IProvideClassInfo2 face.
class DriverClassProbe final
    : public com::Object<DriverClassProbe, com::ProvideClassInfo2Impl<DriverClassProbe>> {
 public:
  // The probe keeps only a pointer, so the cache must outlive the probe.
  explicit DriverClassProbe(com::ClassInfoCache* cache) : m_cache(cache) {}
  // GetClassInfo answers from whichever cache the probe was made with, as DriverClassInformation
  // shows by swapping caches.
  com::ClassInfoCache& ClassInfo() { return *m_cache; }

 private:
  com::ClassInfoCache* m_cache;
};

// Each test gets a new fixture and so its own TempRegistry. A failed ASSERT in Register or
// Unregister returns only from that helper, so the test goes on and fails at a later check.
class RegisteredLibrary : public ::testing::Test {
 protected:
  void Register(os::RegScope scope = os::RegScope::kMachine) {
    os::Registry registry = m_temp.Store();
    const os::Status status = orx::RegisterModule(registry, scope, LibraryPath());
    ASSERT_TRUE(status.IsOk()) << status.Text();
  }
  // Always unregisters from the machine scope, so it only undoes Register() called with its
  // default scope.
  void Unregister() {
    os::Registry registry = m_temp.Store();
    const os::Status status = orx::UnregisterModule(registry, os::RegScope::kMachine, LibraryPath());
    ASSERT_TRUE(status.IsOk()) << status.Text();
  }
  // LCID 0 is passed; ReleaseAndGetAddressOf drops any library lib already holds before
  // LoadRegTypeLib writes the new one.
  static HRESULT Load(REFGUID libid, WORD major, WORD minor, ComPtr<ITypeLib>* lib) {
    return LoadRegTypeLib(libid, major, minor, 0, lib->ReleaseAndGetAddressOf());
  }

  orxtest::TempRegistry m_temp;
};

TEST_F(RegisteredLibrary, FoundByLibidAtVersionOneThree) {
  Register();
  ComPtr<ITypeLib> lib;
  ASSERT_THAT(Load(LIBID_TorvaneOrx4nLib, 1, 3, &lib), orxtest::Succeeds());
  EXPECT_EQ(lib->GetTypeInfoCount(), 38u);
  TLIBATTR* attr = nullptr;
  ASSERT_THAT(lib->GetLibAttr(&attr), orxtest::Succeeds());
  EXPECT_EQ(attr->guid, LIBID_TorvaneOrx4nLib);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 3);
  lib->ReleaseTLibAttr(attr);

  // ITorvaneOrx4nInput: 80 entries from slot 3 on, member ids by position, a
  // put sharing its get's.
  ComPtr<ITypeInfo> input;
  ASSERT_THAT(lib->GetTypeInfoOfGuid(IID_ITorvaneOrx4nInput, input.ReleaseAndGetAddressOf()),
              orxtest::Succeeds());
  TYPEATTR* typeAttr = nullptr;
  ASSERT_THAT(input->GetTypeAttr(&typeAttr), orxtest::Succeeds());
  const WORD funcs = typeAttr->cFuncs;
  // cbSizeVft counts bytes, so dividing by a pointer's size gives 83 slots: 80 functions after the
  // first 3 slots.
  EXPECT_EQ(typeAttr->cbSizeVft / sizeof(void*), 83u);
  input->ReleaseTypeAttr(typeAttr);
  ASSERT_EQ(funcs, 80);
  // Worked example: index 17 is a get with id 0x60010011 and index 18 is its put reusing that id,
  // while index 19 returns to 0x60010000 + 19 = 0x60010013, as the FuncText lines below spell out.
  MEMBERID previous = 0;
  for (UINT i = 0; i < funcs; ++i) {
    SCOPED_TRACE(i);
    FUNCDESC* desc = nullptr;
    ASSERT_THAT(input->GetFuncDesc(i, &desc), orxtest::Succeeds());
    EXPECT_EQ(desc->oVft / sizeof(void*), 3 + i);
    EXPECT_EQ(desc->memid,
              desc->invkind == INVOKE_PROPERTYPUT ? previous : 0x60010000 + static_cast<MEMBERID>(i));
    previous = desc->memid;
    input->ReleaseFuncDesc(desc);
  }
  // FuncText's first field is the vtable slot, 3 + index: index 18 gives 21 and index 19 gives 22.
  EXPECT_EQ(orxtest::FuncText(input.Get(), 18),
            "21 60010011 put HRESULT CurrentRange([in] TorvaneOrx4nRangeTypeEnum)");
  EXPECT_EQ(orxtest::FuncText(input.Get(), 19),
            "22 60010013 get HRESULT VoltageRange([out, retval] TorvaneOrx4nRangeTypeEnum* Val)");

  ComPtr<ITypeInfo> driver;
  ASSERT_THAT(lib->GetTypeInfoOfGuid(CLSID_TorvaneOrx4n, driver.ReleaseAndGetAddressOf()),
              orxtest::Succeeds());
  EXPECT_EQ(ImplTexts(driver.Get()).size(), 13u);
  EXPECT_EQ(ImplTexts(driver.Get())[0], "ITorvaneOrx4n*");

  // The path the registration names, and the same library loaded from it directly.
  BSTR path = nullptr;
  // The BSTR from QueryPathOfRegTypeLib is passed to LoadTypeLib before SysFreeString frees it;
  // freeing it earlier would hand LoadTypeLib a freed string.
  ASSERT_THAT(QueryPathOfRegTypeLib(LIBID_TorvaneOrx4nLib, 1, 3, 0, &path), orxtest::Succeeds());
  EXPECT_EQ(com::Utf8FromBstr(path), LibraryPath());
  ComPtr<ITypeLib> direct;
  EXPECT_THAT(LoadTypeLib(path, direct.ReleaseAndGetAddressOf()), orxtest::Succeeds());
  SysFreeString(path);
  EXPECT_EQ(direct->GetTypeInfoCount(), 38u);
}

TEST_F(RegisteredLibrary, UnknownLibidOrVersionIsNotRegistered) {
  Register();
  struct Case {
    const char* what;
    GUID libid;
    WORD major, minor;
    HRESULT hr;
  } const cases[] = {
      {"1.3", LIBID_TorvaneOrx4nLib, 1, 3, S_OK},
      {"1.0 finds 1.3, the highest minor of major 1", LIBID_TorvaneOrx4nLib, 1, 0, S_OK},
      {"0.1, the version given to the class", LIBID_TorvaneOrx4nLib, 0, 1, TYPE_E_LIBNOTREGISTERED},
      {"1.4", LIBID_TorvaneOrx4nLib, 1, 4, TYPE_E_LIBNOTREGISTERED},
      {"2.3", LIBID_TorvaneOrx4nLib, 2, 3, TYPE_E_LIBNOTREGISTERED},
      {"another LIBID", IID_ITorvaneOrx4n, 1, 3, TYPE_E_LIBNOTREGISTERED},
      {"the IVI library, not registered here", com::MakeGuid("{47ED5120-A398-11D4-BA58-000064657374}"), 1, 0,
       TYPE_E_LIBNOTREGISTERED},
  };
  // Each case starts with an empty ComPtr, so lib is non-null exactly when the load succeeded, as
  // the second check asserts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(HexHr(Load(c.libid, c.major, c.minor, &lib)), HexHr(c.hr));
    EXPECT_EQ(static_cast<bool>(lib), SUCCEEDED(c.hr));
  }
  // After Unregister, the same LIBID and version that loaded above is no longer found.
  Unregister();
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(HexHr(Load(LIBID_TorvaneOrx4nLib, 1, 3, &lib)), HexHr(TYPE_E_LIBNOTREGISTERED));
}

TEST_F(RegisteredLibrary, PerUserRegistrationIsFound) {
  // Only the user scope is written here, so success shows that LoadRegTypeLib reads the user store
  // as well.
  Register(os::RegScope::kUser);
  ComPtr<ITypeLib> lib;
  EXPECT_THAT(Load(LIBID_TorvaneOrx4nLib, 1, 3, &lib), orxtest::Succeeds());
}

TEST_F(RegisteredLibrary, ModuleServingAnotherVersionIsRefused) {
  // A registration of 1.7 that names this module, which serves 1.3.
  const std::string key = std::string(os::kClassesKey) + "\\TypeLib\\" +
                          com::FormatGuid(LIBID_TorvaneOrx4nLib) + "\\1.7\\0\\win64";
  // The key follows the type library layout TypeLib\{LIBID}\version\LCID\platform, here version
  // 1.7, LCID 0 and win64. It points at a module whose own library reports 1.3, and Load refuses
  // that mismatch instead of trusting the key.
  ASSERT_TRUE(
      m_temp.Store().SetValue(os::RegRoot::kLocalMachine, key, "", os::RegValue::Sz(LibraryPath())).IsOk());
  ComPtr<ITypeLib> lib;
  EXPECT_THAT(Load(LIBID_TorvaneOrx4nLib, 1, 7, &lib),
              orxtest::FailsWith(TYPE_E_LIBNOTREGISTERED, HasSubstr("serves another library or version")));
  // The refusal leaves lib empty rather than holding the 1.3 library.
  EXPECT_FALSE(lib);
}

// The driver class's IProvideClassInfo2: the coclass TorvaneOrx4n of the
// registered library at 1.3, loaded once and kept.
TEST_F(RegisteredLibrary, DriverClassInformation) {
  // Not registered yet: the failure comes back with a null pointer.
  com::ClassInfoCache unregistered(LIBID_TorvaneOrx4nLib, 1, 3, CLSID_TorvaneOrx4n);
  ComPtr<IProvideClassInfo2> probe;
  ASSERT_THAT(com::CreateInstance<DriverClassProbe>(probe.ReleaseAndGetAddressOf(), &unregistered),
              orxtest::Succeeds());
  // none starts as a non-null dummy so that the check below proves GetClassInfo writes null on
  // failure.
  ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(HexHr(probe->GetClassInfo(&none)), HexHr(TYPE_E_LIBNOTREGISTERED));
  EXPECT_EQ(none, nullptr);

  Register();
  // Reassigning probe releases the first probe; this one uses the driver's shared cache now that
  // the library is registered.
  ASSERT_THAT(
      com::CreateInstance<DriverClassProbe>(probe.ReleaseAndGetAddressOf(), &orx::TorvaneOrx4nClassInfo()),
      orxtest::Succeeds());
  ComPtr<ITypeInfo> info;
  ASSERT_THAT(probe->GetClassInfo(info.ReleaseAndGetAddressOf()), orxtest::Succeeds());
  EXPECT_EQ(NameOf(info.Get()), "TorvaneOrx4n");
  EXPECT_THAT(ImplTexts(info.Get()),
              ElementsAre("ITorvaneOrx4n*", "IIviDriver", "IIviDriverOperation", "IIviDriverIdentity",
                          "IIviComponentIdentity", "IIviDriverUtility", "ITorvaneOrx4nSystem",
                          "ITorvaneOrx4nInputs", "ITorvaneOrx4nData", "ITorvaneOrx4nDataIntegral",
                          "ITorvaneOrx4nProtection", "ITorvaneOrx4nSense", "ITorvaneOrx4nTrigger"));

  // Kept for the life of the process: found after the registration is gone.
  Unregister();
  ComPtr<ITypeInfo> again;
  ASSERT_THAT(probe->GetClassInfo(again.ReleaseAndGetAddressOf()), orxtest::Succeeds());
  // Pointer equality shows that the cached ITypeInfo comes back rather than a fresh load, which
  // would fail now.
  EXPECT_EQ(again.Get(), info.Get());

  // guid is seeded with a non-null value, so the checks show that both the E_FAIL for the default
  // source kind and the E_INVALIDARG for kind 2 still write GUID_NULL.
  GUID guid = CLSID_TorvaneOrx4n;
  EXPECT_EQ(HexHr(probe->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid)), HexHr(E_FAIL));
  EXPECT_EQ(guid, GUID_NULL);
  guid = CLSID_TorvaneOrx4n;
  EXPECT_EQ(HexHr(probe->GetGUID(2, &guid)), HexHr(E_INVALIDARG));
  EXPECT_EQ(guid, GUID_NULL);
}

}  // namespace
