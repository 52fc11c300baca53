/*
 * Tests com::Object, the base that gives a class its reference count, its QueryInterface from an
 * interface map, creation through CreateInstance and CreateAggregatable, and FinalConstruct and
 * FinalRelease. Widget lists its interfaces explicitly through InterfaceMap. It records
 * construction, destruction and final release in a Script owned by the test, and the Script also
 * tells it how to fail. FacedWidget instead names faces as template arguments, and its map is
 * checked to follow them. Tests compare identity pointers, reference counts and ModuleLockCount
 * before and after each step.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <new>
#include <span>
#include <stdexcept>

#include "CountedUnknown.h"
#include "platform/com/Object.h"

namespace {

struct IAlpha : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{6A0C1F10-0000-4000-8000-0000000000A1}");
  virtual HRESULT Alpha(int32_t* value) = 0;

 protected:
  // A protected destructor means outside code cannot delete through an interface pointer; ending
  // an object goes through Release.
  ~IAlpha() = default;
};

// Derives from IAlpha, so one face answers for both.
struct IGamma : IAlpha {
  static constexpr IID kIid = com::MakeGuid("{6A0C1F10-0000-4000-8000-0000000000C3}");
  virtual HRESULT Gamma(int32_t* value) = 0;

 protected:
  ~IGamma() = default;
};

struct IBeta : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{6A0C1F10-0000-4000-8000-0000000000B2}");
  virtual HRESULT Beta(int32_t* value) = 0;

 protected:
  ~IBeta() = default;
};

// An IID that none of these interfaces declares, used to provoke a refusal.
constexpr IID kUnknownIid = com::MakeGuid("{6A0C1F10-0000-4000-8000-0000000000FF}");

// What the widget was told to do when built, and what happened to it.
struct Script {
  // Two failures come from the constructor and two from FinalConstruct, each checked in the
  // creation-failure test.
  enum class Fail { kNone, kThrowBadAlloc, kThrowOther, kFinalConstructFails, kFinalConstructThrows };
  Fail fail = Fail::kNone;
  int constructed = 0;
  int destroyed = 0;
  int finalReleased = 0;
};

class Widget : public com::Object<Widget, IGamma, IBeta> {
 public:
  explicit Widget(Script* script) : m_script(script) {
    // Throwing before the increment means a failed construction counts as neither constructed nor
    // destroyed.
    if (script->fail == Script::Fail::kThrowBadAlloc) throw std::bad_alloc();
    if (script->fail == Script::Fail::kThrowOther) throw std::runtime_error("construction failed");
    ++script->constructed;
  }
  ~Widget() override { ++m_script->destroyed; }

  static std::span<const com::InterfaceEntry> InterfaceMap() {
    // The middle row serves IAlpha through the IGamma base, since Widget has no IAlpha subobject
    // of its own apart from IGamma's.
    static constexpr com::InterfaceEntry map[] = {
        com::Entry<Widget, IGamma>(),
        com::Entry<Widget, IAlpha, IGamma>(),
        com::Entry<Widget, IBeta>(),
    };
    return map;
  }

  // A failing result or a throw here makes CreateInstance report failure after the constructor has
  // already run, so the object must be destroyed.
  HRESULT FinalConstruct() {
    if (m_script->fail == Script::Fail::kFinalConstructFails) return E_FAIL;
    if (m_script->fail == Script::Fail::kFinalConstructThrows) throw std::bad_alloc();
    return S_OK;
  }
  void FinalRelease() { ++m_script->finalReleased; }

  // Each comma expression stores a distinct number and then returns S_OK, so a caller can tell
  // which method it reached.
  HRESULT Alpha(int32_t* value) override { return *value = 1, S_OK; }
  HRESULT Gamma(int32_t* value) override { return *value = 3, S_OK; }
  HRESULT Beta(int32_t* value) override { return *value = 2, S_OK; }

 private:
  Script* m_script;
};

// Drops the reference that QueryInterface added and returns the bare pointer, so callers can
// compare identities without holding anything.
IUnknown* IdentityOf(IUnknown* face) {
  IUnknown* identity = nullptr;
  EXPECT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  if (identity) identity->Release();
  return identity;
}

TEST(Object, QueryInterfaceForIUnknownAlwaysYieldsTheSamePointer) {
  Script script;
  com::ComPtr<IBeta> beta;
  ASSERT_EQ(com::CreateInstance<Widget>(beta.ReleaseAndGetAddressOf(), &script), S_OK);
  com::ComPtr<IGamma> gamma;
  com::ComPtr<IAlpha> alpha;
  ASSERT_EQ(beta.As(&gamma), S_OK);
  ASSERT_EQ(beta.As(&alpha), S_OK);
  // Every interface pointer answers IID_IUnknown with one pointer, which is what makes identity
  // comparisons meaningful.
  EXPECT_EQ(IdentityOf(beta.Get()), IdentityOf(gamma.Get()));
  EXPECT_EQ(IdentityOf(alpha.Get()), IdentityOf(gamma.Get()));
}

TEST(Object, ABaseInterfaceIsServedByTheFaceThatDerivesFromIt) {
  Script script;
  com::ComPtr<IBeta> beta;
  ASSERT_EQ(com::CreateInstance<Widget>(beta.ReleaseAndGetAddressOf(), &script), S_OK);
  com::ComPtr<IAlpha> alpha;
  com::ComPtr<IGamma> gamma;
  ASSERT_EQ(beta.As(&alpha), S_OK);
  ASSERT_EQ(beta.As(&gamma), S_OK);
  // alpha is the IAlpha part of the IGamma subobject, not a separate one.
  EXPECT_EQ(alpha.Get(), static_cast<IAlpha*>(gamma.Get()));
  int32_t value = 0;
  EXPECT_EQ(alpha->Alpha(&value), S_OK);
  EXPECT_EQ(value, 1);
}

TEST(Object, AnUnknownInterfaceIsRefusedAndTheOutPointerCleared) {
  Script script;
  com::ComPtr<IBeta> beta;
  ASSERT_EQ(com::CreateInstance<Widget>(beta.ReleaseAndGetAddressOf(), &script), S_OK);
  // out starts non-null so the refusal is seen to clear it; a null ppv gets E_POINTER instead.
  void* out = &script;
  EXPECT_EQ(beta->QueryInterface(kUnknownIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(beta->QueryInterface(IBeta::kIid, nullptr), E_POINTER);
}

TEST(Object, TheLastReleaseRunsFinalReleaseThenDeletesAndFreesTheModule) {
  const ULONG locksBefore = com::ModuleLockCount();
  Script script;
  {
    com::ComPtr<IBeta> beta;
    ASSERT_EQ(com::CreateInstance<Widget>(beta.ReleaseAndGetAddressOf(), &script), S_OK);
    // A live object adds exactly one to the module lock count.
    EXPECT_EQ(com::ModuleLockCount(), locksBefore + 1);
    // AddRef and Release return the new count: 1 from creation plus 1 gives 2, then back to 1.
    EXPECT_EQ(beta->AddRef(), 2u);
    EXPECT_EQ(beta->Release(), 1u);
    EXPECT_EQ(script.destroyed, 0);
  }
  // Leaving the scope drops the last reference, which ran FinalRelease, deleted the object and
  // undid the module lock.
  EXPECT_EQ(script.finalReleased, 1);
  EXPECT_EQ(script.destroyed, 1);
  EXPECT_EQ(com::ModuleLockCount(), locksBefore);
}

TEST(Object, CreationThatFailsHandsOutNoObjectAndLeavesNothingAlive) {
  struct Case {
    const char* name;
    Script::Fail fail;
    HRESULT hr;
  };
  // Any exception from the constructor maps to E_OUTOFMEMORY, not only bad_alloc; an HRESULT
  // returned by FinalConstruct is passed through as is.
  const Case cases[] = {
      {"constructor throws bad_alloc", Script::Fail::kThrowBadAlloc, E_OUTOFMEMORY},
      {"constructor throws something else", Script::Fail::kThrowOther, E_OUTOFMEMORY},
      {"FinalConstruct fails", Script::Fail::kFinalConstructFails, E_FAIL},
      {"FinalConstruct throws bad_alloc", Script::Fail::kFinalConstructThrows, E_OUTOFMEMORY},
  };
  const ULONG locksBefore = com::ModuleLockCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.fail = c.fail;
    // A non-null sentinel shows that a failed creation writes null into the out pointer.
    IBeta* beta = reinterpret_cast<IBeta*>(&script);
    EXPECT_EQ(com::CreateInstance<Widget>(&beta, &script), c.hr);
    EXPECT_EQ(beta, nullptr);
    // Equal counts mean either the constructor threw and neither count moved, or FinalConstruct
    // failed and the built object was destroyed.
    EXPECT_EQ(script.constructed, script.destroyed);
    EXPECT_EQ(com::ModuleLockCount(), locksBefore);
  }
}

TEST(Object, AnAggregatedObjectsFacesDelegateToTheOuterObject) {
  comtest::CountedUnknown outer;
  Script script;
  IUnknown* inner = nullptr;
  // The Widget is created inside outer, and the pointer returned is its own inner IUnknown, not
  // outer's.
  ASSERT_EQ(com::CreateAggregatable<Widget>(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner), &script),
            S_OK);
  ASSERT_NE(inner, nullptr);

  // The inner unknown answers for the object itself, counting on its own.
  IBeta* beta = nullptr;
  ASSERT_EQ(inner->QueryInterface(IBeta::kIid, reinterpret_cast<void**>(&beta)), S_OK);
  // outer started at 1 for the test's own reference, so 2 shows that the reference added for beta
  // went to outer.
  EXPECT_EQ(outer.Count(), 2u);  // the face's AddRef went to the outer object
  const ULONG outerBefore = outer.Count();
  beta->AddRef();
  EXPECT_EQ(outer.Count(), outerBefore + 1);
  beta->Release();
  EXPECT_EQ(outer.Count(), outerBefore);

  // A face's QueryInterface is the outer object's: it knows only IUnknown.
  void* viaFace = nullptr;
  EXPECT_EQ(beta->QueryInterface(IGamma::kIid, &viaFace), E_NOINTERFACE);
  IUnknown* identity = nullptr;
  ASSERT_EQ(beta->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // Asking beta for IUnknown reaches outer's QueryInterface, which returns outer itself; that
  // reference is released next.
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();

  beta->Release();  // back to the outer object
  EXPECT_EQ(outer.Count(), 1u);
  EXPECT_EQ(script.destroyed, 0);
  // Only the inner unknown's count keeps the Widget alive, so this release destroys it while outer
  // still has its count of 1.
  inner->Release();  // the outer object's own reference on the inner unknown
  EXPECT_EQ(script.destroyed, 1);
}

TEST(Object, AnOuterObjectMayAskOnlyForIUnknown) {
  comtest::CountedUnknown outer;
  Script script;
  void* out = &script;
  // When aggregating, any IID other than IID_IUnknown is refused before a Widget is built, and
  // outer gains no reference.
  EXPECT_EQ(com::CreateAggregatable<Widget>(&outer, IBeta::kIid, &out, &script), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(script.constructed, 0);
  EXPECT_EQ(outer.Count(), 1u);
}

// A face that implements IGamma below a base of its own, so that its IGamma
// part does not start where the face does, and serves IAlpha through IGamma.
struct FaceBookkeeping {
  // The virtual destructor and the calls field make this base take space ahead of IGamma, so
  // GammaFace's IGamma part sits at a nonzero offset.
  virtual ~FaceBookkeeping() = default;
  int calls = 0;
};
template <class T>
class GammaFace : public FaceBookkeeping, public IGamma {
 public:
  using ComInterfaces = com::Interfaces<IGamma, com::Through<IAlpha, IGamma>>;
  HRESULT Alpha(int32_t* value) override { return ++calls, *value = 1, S_OK; }
  HRESULT Gamma(int32_t* value) override { return ++calls, *value = 3, S_OK; }
};

// Lists its interfaces only as faces: a bare interface and GammaFace.
class FacedWidget final : public com::Object<FacedWidget, IBeta, GammaFace<FacedWidget>> {
 public:
  HRESULT Beta(int32_t* value) override { return *value = 2, S_OK; }
};

TEST(ObjectFaces, TheMapFollowsTheFacesAndEachRowHandsOutItsInterface) {
  // Rows follow the template argument order: IBeta from the bare interface, then GammaFace's two
  // rows.
  const std::span<const com::InterfaceEntry> map = FacedWidget::Map();
  const IID expected[] = {IBeta::kIid, IGamma::kIid, IAlpha::kIid};
  ASSERT_EQ(map.size(), std::size(expected));
  for (std::size_t i = 0; i < map.size(); ++i) EXPECT_EQ(*map[i].iid, expected[i]) << "row " << i;

  com::ComPtr<IBeta> beta;
  ASSERT_EQ(com::CreateInstance<FacedWidget>(beta.ReleaseAndGetAddressOf()), S_OK);
  auto* object = static_cast<FacedWidget*>(beta.Get());
  // The identity is the first face's pointer, here IBeta's.
  EXPECT_EQ(IdentityOf(beta.Get()), static_cast<IUnknown*>(beta.Get()));  // the first face
  com::ComPtr<IGamma> gamma;
  com::ComPtr<IAlpha> alpha;
  ASSERT_EQ(beta.As(&gamma), S_OK);
  ASSERT_EQ(beta.As(&alpha), S_OK);
  EXPECT_EQ(gamma.Get(), static_cast<IGamma*>(object));
  // IAlpha is reached through the IGamma part, so its address includes the offset past
  // FaceBookkeeping.
  EXPECT_EQ(alpha.Get(), static_cast<IAlpha*>(static_cast<IGamma*>(object)));
  int32_t value = 0;
  EXPECT_EQ(gamma->Gamma(&value), S_OK);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(alpha->Alpha(&value), S_OK);
  EXPECT_EQ(value, 1);
  // Both calls were counted by the one GammaFace, so both pointers reach the same object.
  EXPECT_EQ(object->calls, 2);
}

}  // namespace
