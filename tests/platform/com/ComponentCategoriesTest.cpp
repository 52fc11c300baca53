/*
 * Exercises the standard component categories manager against a temporary registry. Tests read
 * which classes implement or require categories, and write categories and class memberships. A
 * fixture creates one manager object per test in the multithreaded apartment and reaches it
 * through both its reading and its registering interface. Setup writes registry keys directly
 * through the temporary registry. Enumerate drains the returned GUID enumerator in batches and
 * sorts the results, so expectations are sorted text lists. Other helpers read the machine store
 * back by key, by value or as the whole machine.xml file, to check what writes left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "TempRegistry.h"
#include "TestPaths.h"
#include "platform/com/Activation.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/ErrorInfo.h"
#include "server/ComTestServer.h"
#include "support/Matchers.h"

namespace {

using com::ComPtr;
using orxtest::HexHr;

// Category IDs that differ only in their last digit: kListeners is the one most tests search,
// kOther a second one, and kNeeded the one kDemanding requires in the reading tests.
constexpr CATID kListeners = com::MakeGuid("{A1B2C3D4-0000-4000-8000-000000000001}");
constexpr CATID kOther = com::MakeGuid("{A1B2C3D4-0000-4000-8000-000000000002}");
constexpr CATID kNeeded = com::MakeGuid("{A1B2C3D4-0000-4000-8000-000000000003}");

// In the reading tests kPlain only implements kListeners, kDemanding also requires kNeeded, and
// kUnrelated belongs only to kOther.
constexpr CLSID kPlain = com::MakeGuid("{00000000-0000-4000-8000-00000000000A}");
constexpr CLSID kDemanding = com::MakeGuid("{00000000-0000-4000-8000-00000000000B}");
constexpr CLSID kUnrelated = com::MakeGuid("{00000000-0000-4000-8000-00000000000C}");

std::string ClassKey(REFCLSID clsid) {
  return "CLSID\\" + com::FormatGuid(clsid);
}
std::string CategoryKey(REFGUID catid) {
  return "Component Categories\\" + com::FormatGuid(catid);
}

// The description is copied into the fixed array and cut at the array's size. Because the array is
// value-initialized, a shorter description stays zero-terminated, while one exactly as long fills
// the array with no terminator.
CATEGORYINFO Category(REFGUID catid, LCID lcid, std::u16string_view description) {
  CATEGORYINFO info{catid, lcid, {}};
  std::copy_n(description.begin(), std::min(description.size(), std::size(info.szDescription)),
              info.szDescription);
  return info;
}

// The categories manager of a fresh registry, in the multithreaded apartment.
class CategoriesTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so every test can assume both interface pointers are
  // set.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                               reinterpret_cast<void**>(m_categories.ReleaseAndGetAddressOf())),
              S_OK);
    ASSERT_EQ(m_categories.As(&m_register), S_OK);  // one object serves both
  }
  void TearDown() override {
    // Both interfaces are released before CoUninitialize, so no reference outlives the apartment
    // that is being shut down.
    m_categories = nullptr;
    m_register = nullptr;
    CoUninitialize();
  }

  // Creates the marker keys directly in the classes store, without the registering interface, so
  // the reading tests depend only on the key layout.
  void Implements(REFCLSID clsid, REFGUID catid) {
    m_registry.CreateClassesKey(ClassKey(clsid) + "\\Implemented Categories\\" + com::FormatGuid(catid));
  }
  void Requires(REFCLSID clsid, REFGUID catid) {
    m_registry.CreateClassesKey(ClassKey(clsid) + "\\Required Categories\\" + com::FormatGuid(catid));
  }
  // The classes EnumClassesOfCategories finds, as sorted texts.
  std::vector<std::string> Enumerate(ULONG cImpl, const CATID* impl, ULONG cReq, const CATID* req) {
    ComPtr<IEnumGUID> classes;
    EXPECT_EQ(m_categories->EnumClassesOfCategories(cImpl, impl, cReq, req, classes.ReleaseAndGetAddressOf()),
              S_OK);
    std::vector<std::string> found;
    // A failed call leaves no enumerator; the EXPECT above has already recorded the failure, so an
    // empty list is returned.
    if (!classes) return found;
    GUID batch[64];
    ULONG fetched = 0;
    HRESULT hr;
    // Next returns S_OK while it fills whole batches and S_FALSE once it returns fewer. Each
    // batch, including a final short or empty one, is collected before the loop tests the result.
    do {
      hr = classes->Next(64, batch, &fetched);
      for (ULONG i = 0; i < fetched; ++i) found.push_back(com::FormatGuid(batch[i]));
    } while (hr == S_OK);
    // Any other final result, such as an error, fails the test here instead of ending the walk
    // silently.
    EXPECT_EQ(hr, S_FALSE);
    std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<std::string> Listeners() { return Enumerate(1, &kListeners, 0, nullptr); }

  // Whether the machine's classes hold the key.
  bool MachineHasKey(const std::string& key) const {
    return m_registry.Store()
        .CheckKey(os::RegRoot::kLocalMachine, std::string(os::kClassesKey) + "\\" + key)
        .IsOk();
  }
  // A text value of the machine's classes; "<missing>" when it is not there.
  std::string MachineText(const std::string& key, const std::string& name) const {
    os::RegValue value;
    const os::Status status = m_registry.Store().QueryValue(
        os::RegRoot::kLocalMachine, std::string(os::kClassesKey) + "\\" + key, name, &value);
    return status.IsOk() ? value.text : "<missing>";
  }
  std::string MachineFile() const {
    // The whole machine store as text, so tests can compare it byte for byte before and after
    // writes that must fail.
    std::ifstream in(m_registry.Dir() + "/machine.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared before the interface pointers, so it is constructed before them and destroyed after
  // them.
  comtest::TempRegistry m_registry;
  ComPtr<ICatInformation> m_categories;
  ComPtr<ICatRegister> m_register;
};

// ---- Reading ----------------------------------------------------------------------

TEST_F(CategoriesTest, EnumeratesTheClassesOfACategory) {
  Implements(kPlain, kListeners);
  Implements(kDemanding, kListeners);
  Requires(kDemanding, kNeeded);
  Implements(kUnrelated, kOther);
  // A class key whose name is not a GUID, placed in the searched category. No expected list
  // includes it, so the enumeration must skip it.
  m_registry.CreateClassesKey("CLSID\\not-a-guid\\Implemented Categories\\" + com::FormatGuid(kListeners));

  const std::string plain = com::FormatGuid(kPlain), demanding = com::FormatGuid(kDemanding);
  // A cRequired of 0 excludes every class that requires any category, so kDemanding drops out. A
  // value of -1 ignores required categories. Listing kNeeded admits kDemanding because all of its
  // requirements are then allowed.
  struct Case {
    const char* name;
    ULONG cRequired;
    std::vector<CATID> required;
    std::vector<std::string> expected;
  } cases[] = {
      {"no required categories allowed", 0, {}, {plain}},
      {"required categories ignored", static_cast<ULONG>(-1), {}, {plain, demanding}},
      {"its required category allowed", 1, {kNeeded}, {plain, demanding}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Enumerate(1, &kListeners, c.cRequired, c.required.data()), c.expected);
  }
  const CATID both[] = {kOther, kListeners};
  // With two implemented categories, a class implementing either one matches: kPlain, kDemanding
  // and kUnrelated give 3.
  EXPECT_EQ(Enumerate(2, both, static_cast<ULONG>(-1), nullptr).size(), 3u);

  EXPECT_EQ(m_categories->IsClassOfCategories(kPlain, 1, &kListeners, 0, nullptr), S_OK);
  EXPECT_EQ(m_categories->IsClassOfCategories(kUnrelated, 1, &kListeners, 0, nullptr), S_FALSE);
  // kDemanding implements kListeners but requires kNeeded, which the empty required list does not
  // allow, so it is not a member.
  EXPECT_EQ(m_categories->IsClassOfCategories(kDemanding, 1, &kListeners, 0, nullptr), S_FALSE);
}

// Every enumeration answers for the stores as they are now: a class added
// to or taken from either store since the last one, or a question about
// other categories, is never answered from an earlier walk.
TEST_F(CategoriesTest, EachEnumerationSeesTheStoresAsTheyAreNow) {
  const std::string plain = com::FormatGuid(kPlain), demanding = com::FormatGuid(kDemanding);
  const std::string unrelated = com::FormatGuid(kUnrelated);
  EXPECT_TRUE(Listeners().empty());
  Implements(kPlain, kListeners);
  EXPECT_EQ(Listeners(), std::vector<std::string>{plain});
  EXPECT_EQ(Listeners(), std::vector<std::string>{plain});  // unchanged stores
  EXPECT_TRUE(Enumerate(1, &kOther, 0, nullptr).empty());

  // A key written in the user scope must be merged with the machine's classes, so kDemanding now
  // joins kPlain.
  m_registry.SetClassesDefault(
      os::RegScope::kUser, ClassKey(kDemanding) + "\\Implemented Categories\\" + com::FormatGuid(kListeners),
      "");
  EXPECT_EQ(Listeners(), (std::vector<std::string>{plain, demanding}));
  // A required category added in the user scope excludes kDemanding from a query that allows none.
  // The next query brings it back by allowing kNeeded.
  m_registry.SetClassesDefault(
      os::RegScope::kUser, ClassKey(kDemanding) + "\\Required Categories\\" + com::FormatGuid(kNeeded), "");
  EXPECT_EQ(Listeners(), std::vector<std::string>{plain});
  EXPECT_EQ(Enumerate(1, &kListeners, 1, &kNeeded), (std::vector<std::string>{plain, demanding}));

  Implements(kUnrelated, kOther);
  // Asking about a different category must walk the stores again rather than reuse the listeners'
  // result.
  EXPECT_EQ(Enumerate(1, &kOther, 0, nullptr), std::vector<std::string>{unrelated});
  // Deleting kPlain's whole machine class key removes its category marker, so the next walk must
  // find no listeners.
  ASSERT_TRUE(
      m_registry.Store()
          .DeleteTree(os::RegRoot::kLocalMachine, std::string(os::kClassesKey) + "\\" + ClassKey(kPlain))
          .IsOk());
  EXPECT_TRUE(Listeners().empty());
}

TEST_F(CategoriesTest, EmptyStoreHasNoClasses) {
  EXPECT_TRUE(Listeners().empty());
}

TEST_F(CategoriesTest, DamagedStoreFailsTheEnumeration) {
  // Overwriting the machine file with text that is not a well-formed registry makes every read of
  // the store fail.
  std::ofstream(m_registry.Dir() + "/machine.xml") << "<not a registry";
  ComPtr<IEnumGUID> classes;
  EXPECT_EQ(
      m_categories->EnumClassesOfCategories(1, &kListeners, 0, nullptr, classes.ReleaseAndGetAddressOf()),
      REGDB_E_READREGDB);
  // On failure the out pointer stays null rather than holding a partial enumerator.
  EXPECT_FALSE(classes);
  // The thread's error information names the file and what is wrong with it.
  EXPECT_THAT(com::TakeErrorDescription(),
              ::testing::StartsWith("registry file '" + m_registry.Dir() + "/machine.xml' is corrupt: "));
  // The first description was already taken above, so this second failing call must set its own
  // description for the next check to pass.
  EXPECT_EQ(m_categories->IsClassOfCategories(kPlain, 1, &kListeners, 0, nullptr), REGDB_E_READREGDB);
  EXPECT_THAT(com::TakeErrorDescription(),
              ::testing::StartsWith("registry file '" + m_registry.Dir() + "/machine.xml' is corrupt: "));
}

TEST_F(CategoriesTest, EnumeratorSkipsResetsAndClones) {
  // Two matching classes, so the enumerator holds exactly two entries.
  for (const CLSID& clsid : {kPlain, kUnrelated}) Implements(clsid, kListeners);
  ComPtr<IEnumGUID> classes;
  ASSERT_EQ(
      m_categories->EnumClassesOfCategories(1, &kListeners, 0, nullptr, classes.ReleaseAndGetAddressOf()),
      S_OK);
  GUID one;
  // A null fetched count is accepted when only one element is asked for.
  ASSERT_EQ(classes->Next(1, &one, nullptr), S_OK);
  ComPtr<IEnumGUID> clone;
  ASSERT_EQ(classes->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  GUID next, cloneNext;
  ASSERT_EQ(classes->Next(1, &next, nullptr), S_OK);
  ASSERT_EQ(clone->Next(1, &cloneNext, nullptr), S_OK);
  EXPECT_EQ(next, cloneNext);  // the clone starts where the original was
  // Both entries have been read by now, so a further Next finds none.
  EXPECT_EQ(classes->Next(1, &next, nullptr), S_FALSE);
  ASSERT_EQ(classes->Reset(), S_OK);
  // After Reset, skipping both entries succeeds, and skipping one more, past the end, returns
  // S_FALSE.
  EXPECT_EQ(classes->Skip(2), S_OK);
  EXPECT_EQ(classes->Skip(1), S_FALSE);
  GUID batch[2];
  EXPECT_EQ(classes->Next(2, batch, nullptr), E_INVALIDARG);  // a count is needed for more than one
}

TEST_F(CategoriesTest, UnofferedMembersSayNotImplemented) {
  ComPtr<IEnumGUID> out;
  // Members this manager does not offer report E_NOTIMPL rather than an empty result.
  EXPECT_EQ(m_categories->EnumImplCategoriesOfClass(kPlain, out.ReleaseAndGetAddressOf()), E_NOTIMPL);
  EXPECT_EQ(m_categories->EnumReqCategoriesOfClass(kPlain, out.ReleaseAndGetAddressOf()), E_NOTIMPL);
  LPOLESTR description = nullptr;
  EXPECT_EQ(m_categories->GetCategoryDesc(kListeners, 0, &description), E_NOTIMPL);
  // A null implemented-categories list with a count of 1 is rejected as invalid rather than read.
  EXPECT_EQ(m_categories->EnumClassesOfCategories(1, nullptr, 0, nullptr, out.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  CATID needed[] = {kNeeded};
  EXPECT_EQ(m_register->RegisterClassReqCategories(kPlain, 1, needed), E_NOTIMPL);
  EXPECT_EQ(m_register->UnRegisterClassReqCategories(kPlain, 1, needed), E_NOTIMPL);
}

// ---- Writing ----------------------------------------------------------------------

// A trace listener registers itself in the listeners' category, is found and
// activated as the trace finds it, and is gone once it unregisters.
TEST_F(CategoriesTest, ListenerRegistersIsFoundAndUnregisters) {
  // Two descriptions of one category under the locale IDs 0x409 and 0x407 become separate values
  // named by the locale in hex. The third description, 128 characters long, is copied with no
  // terminator.
  CATEGORYINFO categories[] = {Category(kListeners, 0x409, u"Trace listeners"),
                               Category(kListeners, 0x407, u"Ablaufverfolgung"),
                               Category(kOther, 0x409, std::u16string(128, u'x'))};  // fills the array
  ASSERT_EQ(HexHr(m_register->RegisterCategories(std::size(categories), categories)), HexHr(S_OK));
  EXPECT_EQ(MachineText(CategoryKey(kListeners), "409"), "Trace listeners");
  EXPECT_EQ(MachineText(CategoryKey(kListeners), "407"), "Ablaufverfolgung");
  // The stored text is exactly 128 characters, so the write stops at the end of the array.
  EXPECT_EQ(MachineText(CategoryKey(kOther), "409"), std::string(128, 'x'));

  // Points the served class at the test server library so that the CoCreateInstance below can load
  // it.
  m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(comtest::kServedClass) + "\\InprocServer32",
                               ORX_COM_TEST_SERVER);
  CATID listeners[] = {kListeners}, both[] = {kListeners, kOther};
  ASSERT_EQ(HexHr(m_register->RegisterClassImplCategories(comtest::kServedClass, 1, listeners)), HexHr(S_OK));
  // kPlain joins both categories, so removing one of them later must leave the other in place.
  ASSERT_EQ(HexHr(m_register->RegisterClassImplCategories(kPlain, 2, both)), HexHr(S_OK));
  EXPECT_TRUE(MachineHasKey(ClassKey(kPlain) + "\\Implemented Categories\\" + com::FormatGuid(kOther)));

  const std::string served = com::FormatGuid(comtest::kServedClass), plain = com::FormatGuid(kPlain);
  ASSERT_EQ(Listeners(), (std::vector<std::string>{plain, served}));  // sorted
  ComPtr<IUnknown> listener;
  EXPECT_EQ(CoCreateInstance(comtest::kServedClass, nullptr, CLSCTX_ALL, IID_IUnknown,
                             reinterpret_cast<void**>(listener.ReleaseAndGetAddressOf())),
            S_OK);

  // Taking one category away keeps the class's others.
  ASSERT_EQ(HexHr(m_register->UnRegisterClassImplCategories(kPlain, 1, listeners)), HexHr(S_OK));
  EXPECT_EQ(Listeners(), std::vector<std::string>{served});
  EXPECT_EQ(m_categories->IsClassOfCategories(kPlain, 1, &kOther, 0, nullptr), S_OK);

  // Taking the last one away removes the Implemented Categories key, not the class.
  ASSERT_EQ(HexHr(m_register->UnRegisterClassImplCategories(comtest::kServedClass, 2, both)), HexHr(S_OK));
  EXPECT_TRUE(Listeners().empty());
  EXPECT_FALSE(MachineHasKey(ClassKey(comtest::kServedClass) + "\\Implemented Categories"));
  EXPECT_TRUE(MachineHasKey(ClassKey(comtest::kServedClass) + "\\InprocServer32"));

  CATID categoryIds[] = {kListeners, kOther, kNeeded};  // kNeeded was never registered
  ASSERT_EQ(HexHr(m_register->UnRegisterCategories(std::size(categoryIds), categoryIds)), HexHr(S_OK));
  EXPECT_FALSE(MachineHasKey(CategoryKey(kListeners)));
  EXPECT_FALSE(MachineHasKey(CategoryKey(kOther)));
  // The parent key stays even after every category under it is removed.
  EXPECT_TRUE(MachineHasKey("Component Categories"));
}

TEST_F(CategoriesTest, FailedWritesChangeNothing) {
  using orxtest::FailsWith;
  using ::testing::HasSubstr;
  CATEGORYINFO good = Category(kListeners, 0x409, u"Trace listeners");
  ASSERT_EQ(m_register->RegisterCategories(1, &good), S_OK);
  // Snapshot of the store after one good write, compared at the end to show that the failing
  // writes below changed nothing.
  const std::string before = MachineFile();

  // The first entry is valid and the second holds a control character. The call fails as a whole,
  // and the later file comparison shows that kOther was not written either.
  CATEGORYINFO withControl[] = {Category(kOther, 0x409, u"fine"), Category(kNeeded, 0x409, u"bell\a")};
  EXPECT_THAT(m_register->RegisterCategories(2, withControl),
              FailsWith(E_INVALIDARG, HasSubstr("character")));
  struct Case {
    const char* name;
    HRESULT hr;
  } nullLists[] = {
      {"RegisterCategories", m_register->RegisterCategories(1, nullptr)},
      {"UnRegisterCategories", m_register->UnRegisterCategories(1, nullptr)},
      {"RegisterClassImplCategories", m_register->RegisterClassImplCategories(kPlain, 1, nullptr)},
      {"UnRegisterClassImplCategories", m_register->UnRegisterClassImplCategories(kPlain, 1, nullptr)},
  };
  for (const Case& c : nullLists) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexHr(c.hr), HexHr(E_INVALIDARG));
  }
  EXPECT_EQ(MachineFile(), before);

  const std::string damaged = "<not a registry";
  // With the file damaged, the write cannot read the store first. It must fail and leave the
  // damaged file as it is.
  std::ofstream(m_registry.Dir() + "/machine.xml") << damaged;
  CATID listeners[] = {kListeners};
  EXPECT_THAT(m_register->RegisterClassImplCategories(kPlain, 1, listeners),
              FailsWith(REGDB_E_WRITEREGDB, HasSubstr("machine.xml")));
  EXPECT_EQ(MachineFile(), damaged);  // never overwritten
}

}  // namespace
