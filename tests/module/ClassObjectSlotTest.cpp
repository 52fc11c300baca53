/*
 * Checks orx::ClassObjectSlot, which hands out one class object per slot for a creator function:
 * tests ask for it through Get and then drive the returned IClassFactory. Each test reads
 * com::ModuleLockCount at its start and compares against that base, so the expectations hold
 * whatever locks other tests left behind. Gadget is an aggregatable object whose creator succeeds.
 * The other creators fail by returning an HRESULT, by throwing std::bad_alloc or by throwing
 * another exception, which pins down how CreateInstance maps each failure.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "module/ClassObjectSlot.h"
#include "platform/com/Object.h"
#include "support/Matchers.h"

namespace {

using com::ComPtr;
using orxtest::HexHr;

// A custom interface with an IID of its own: the class object refuses it with E_NOINTERFACE, while
// an instance answers it. The protected destructor keeps an IGadget pointer from being deleted
// directly.
struct IGadget : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{3C0E5D7A-1B2F-4A6C-9E8D-7F6A5B4C3D2E}");
  virtual HRESULT Answer(LONG* value) = 0;

 protected:
  ~IGadget() = default;
};

// Answers 42 through IGadget and implements no IUnknown of its own, so com::Object supplies it;
// CreateGadget passes the outer unknown on so the class can be aggregated.
class Gadget final : public com::Object<Gadget, IGadget> {
 public:
  HRESULT Answer(LONG* value) override {
    *value = 42;
    return S_OK;
  }
};

HRESULT CreateGadget(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateAggregatable<Gadget>(outer, riid, ppv);
}

HRESULT FailToCreate(IUnknown*, REFIID, void**) {
  return E_ACCESSDENIED;
}
HRESULT RunOutOfMemory(IUnknown*, REFIID, void**) {
  throw std::bad_alloc();
}
HRESULT ThrowSomething(IUnknown*, REFIID, void**) {
  throw std::runtime_error("boom");
}

// Asks the slot for IClassFactory and records any result other than S_OK as a failure without
// stopping the test; ReleaseAndGetAddressOf empties the ComPtr before the slot writes into it.
ComPtr<IClassFactory> ClassObjectOf(orx::ClassObjectSlot& slot, orx::CreatorFunction creator) {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(
      HexHr(slot.Get(creator, IID_IClassFactory, reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()))),
      HexHr(S_OK));
  return factory;
}

TEST(ClassObjectSlot, GivesOneClassObjectThatLocksTheModuleOnlyWhileAClientHoldsIt) {
  const ULONG base = com::ModuleLockCount();
  orx::ClassObjectSlot slot;
  ComPtr<IClassFactory> first = ClassObjectOf(slot, &CreateGadget);
  // While one client holds the class object, it accounts for exactly one module lock.
  EXPECT_EQ(com::ModuleLockCount(), base + 1);
  ComPtr<IClassFactory> second = ClassObjectOf(slot, &FailToCreate);  // the first creator stays
  // Both requests return the same pointer, and the count stays at base + 1, so the lock follows
  // outside holders, not each reference.
  EXPECT_EQ(first, second);
  EXPECT_EQ(com::ModuleLockCount(), base + 1);
  second = nullptr;
  first = nullptr;
  EXPECT_EQ(com::ModuleLockCount(), base);  // the slot's own reference holds nothing

  ComPtr<IUnknown> unknown;
  EXPECT_EQ(slot.Get(&CreateGadget, IID_IUnknown, reinterpret_cast<void**>(unknown.ReleaseAndGetAddressOf())),
            S_OK);
  // Seeded with a non-null value so the test can see Get clear the out pointer on failure.
  void* other = reinterpret_cast<void*>(1);
  // The class object answers IUnknown and IClassFactory but not the object's own interface.
  EXPECT_EQ(slot.Get(&CreateGadget, IGadget::kIid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(slot.Get(&CreateGadget, IID_IClassFactory, nullptr), E_POINTER);
}

TEST(ClassObjectSlot, AClassWithoutCreatorHasNoClassObject) {
  orx::ClassObjectSlot slot;
  void* out = reinterpret_cast<void*>(1);
  // A slot given no creator has nothing to serve; it reports CLASS_E_CLASSNOTAVAILABLE and nulls
  // the out pointer.
  EXPECT_EQ(HexHr(slot.Get(nullptr, IID_IClassFactory, &out)), HexHr(CLASS_E_CLASSNOTAVAILABLE));
  EXPECT_EQ(out, nullptr);
}

TEST(ClassObjectSlot, LiveObjectsAndServerLocksKeepTheModule) {
  const ULONG base = com::ModuleLockCount();
  orx::ClassObjectSlot slot;
  ComPtr<IClassFactory> factory = ClassObjectOf(slot, &CreateGadget);
  ComPtr<IGadget> gadget;
  ASSERT_EQ(factory->CreateInstance(nullptr, IGadget::kIid,
                                    reinterpret_cast<void**>(gadget.ReleaseAndGetAddressOf())),
            S_OK);
  LONG value = 0;
  EXPECT_EQ(gadget->Answer(&value), S_OK);
  EXPECT_EQ(value, 42);
  // LockServer(1) adds a lock that outlives the factory reference, so the live gadget plus this
  // lock give base + 2 after the factory is released.
  EXPECT_EQ(factory->LockServer(1), S_OK);
  factory = nullptr;
  EXPECT_EQ(com::ModuleLockCount(), base + 2);  // the object and the server lock
  gadget = nullptr;
  EXPECT_EQ(com::ModuleLockCount(), base + 1);
  // The slot hands back its class object again so the server lock can be undone through it.
  factory = ClassObjectOf(slot, &CreateGadget);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  factory = nullptr;
  EXPECT_EQ(com::ModuleLockCount(), base);
}

TEST(ClassObjectSlot, CreateInstanceChecksItsArgumentsAndKeepsCreatorFailures) {
  const ULONG base = com::ModuleLockCount();
  {
    orx::ClassObjectSlot slot;
    ComPtr<IClassFactory> factory = ClassObjectOf(slot, &CreateGadget);
    ComPtr<IGadget> outer;
    ASSERT_EQ(factory->CreateInstance(nullptr, IGadget::kIid,
                                      reinterpret_cast<void**>(outer.ReleaseAndGetAddressOf())),
              S_OK);
    void* out = reinterpret_cast<void*>(1);
    // A non-null outer with any IID other than IID_IUnknown is refused with CLASS_E_NOAGGREGATION,
    // and the out pointer is nulled.
    EXPECT_EQ(HexHr(factory->CreateInstance(outer.Get(), IGadget::kIid, &out)), HexHr(CLASS_E_NOAGGREGATION));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IGadget::kIid, nullptr), E_POINTER);
    ComPtr<IUnknown> inner;  // aggregated: the inner unknown
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown,
                                      reinterpret_cast<void**>(inner.ReleaseAndGetAddressOf())),
              S_OK);
  }
  // Each creator failure must come out as an HRESULT: the creator's own result passes through,
  // std::bad_alloc becomes E_OUTOFMEMORY, and any other exception becomes E_UNEXPECTED.
  const struct {
    const char* what;
    orx::CreatorFunction creator;
    HRESULT hr;
  } failures[] = {
      {"creator's own failure", &FailToCreate, E_ACCESSDENIED},
      {"allocation failure", &RunOutOfMemory, E_OUTOFMEMORY},
      {"other exception", &ThrowSomething, E_UNEXPECTED},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.what);
    orx::ClassObjectSlot slot;
    ComPtr<IClassFactory> factory = ClassObjectOf(slot, c.creator);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(HexHr(factory->CreateInstance(nullptr, IID_IUnknown, &out)), HexHr(c.hr));
    EXPECT_EQ(out, nullptr);
  }
  // Every slot, factory and object above is scoped, so each lock it took has been returned by now.
  EXPECT_EQ(com::ModuleLockCount(), base);
}

}  // namespace
