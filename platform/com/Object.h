// The object base: reference counting, table-driven QueryInterface,
// aggregation, the module lock count and exception-safe creation.
//
//   class Widget : public com::Object<Widget, IWidget, ISupportErrorInfo> { ... };
//   com::ComPtr<IWidget> w;
//   HRESULT hr = com::CreateInstance<Widget>(w.ReleaseAndGetAddressOf());
//
// QueryInterface serves the interfaces of the faces in the base list, in
// that order: the class lists its interfaces once. A face that is an
// interface serves itself; a face that implements one (a class template
// deriving from it) says which with `using ComInterfaces =
// com::Interfaces<...>`, where a row com::Through<I, Via> serves a base
// interface I through the face's Via (IIviDriver through ITorvaneOrx4n):
//
//   template <class T>
//   class DriverFace : public IDriverExtension {     // IDriverExtension : IDriver
//    public:
//     using ComInterfaces = com::Interfaces<IDriverExtension, com::Through<IDriver, IDriverExtension>>;
//   };
//
// The map is built at compile time, and an IID listed twice does not
// compile. A class may instead give a static `InterfaceMap()` of com::Entry
// rows; when it has one, only that map is used. IUnknown always yields the
// same pointer (the first entry's, or the inner unknown of an aggregated
// object).
//
// An object may give `HRESULT FinalConstruct()` (a failure destroys the object
// and is returned by creation) and `void FinalRelease()` (runs before delete).
// Objects of the COM runtime itself (error objects, the global interface
// table, enumerators) declare `static constexpr bool kCountsInModule = false`
// so that they do not keep the module from unloading.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <span>
#include <utility>

#include "platform/com/Exceptions.h"
#include "platform/com/Unknown.h"

namespace com {

// The module's lock count: live objects plus LockServer calls.
ULONG ModuleLockCount() noexcept;
void ModuleAddRef() noexcept;
void ModuleRelease() noexcept;

// One row of an interface map: the IID and how to reach that face from the object.
struct InterfaceEntry {
  const IID* iid;
  void* (*face)(void* object);
};

// A row for interface I, reached through the base class Via of Derived (Via
// is I itself, or an interface that derives from I).
template <class Derived, class I, class Via = I>
constexpr InterfaceEntry Entry() {
  return {&I::kIid, [](void* object) -> void* {
            return static_cast<I*>(static_cast<Via*>(static_cast<Derived*>(object)));
          }};
}

// Finds riid in map; nullptr when absent. IUnknown maps to the first row.
void* FindInterface(std::span<const InterfaceEntry> map, void* object, REFIID riid) noexcept;

// A row of a face's interface list: the base interface I, reached through
// Via, the face's interface that derives from it.
template <class I, class Via>
struct Through {};

// The interfaces a face serves, in the order of the map: interfaces of the
// face and Through rows.
template <class... Rows>
struct Interfaces {};

namespace detail {

template <class Face>
struct FaceRows {
  using type = Interfaces<Face>;
};
template <class Face>
requires requires {
  typename Face::ComInterfaces;
}
struct FaceRows<Face> {
  using type = typename Face::ComInterfaces;
};

template <class... Lists>
struct JoinRows {
  using type = Interfaces<>;
};
template <class... Rows>
struct JoinRows<Interfaces<Rows...>> {
  using type = Interfaces<Rows...>;
};
template <class... First, class... Second, class... Rest>
struct JoinRows<Interfaces<First...>, Interfaces<Second...>, Rest...>
    : JoinRows<Interfaces<First..., Second...>, Rest...> {};

template <class Derived, class Row>
struct RowEntry {
  static constexpr InterfaceEntry Make() { return Entry<Derived, Row>(); }
};
template <class Derived, class I, class Via>
struct RowEntry<Derived, Through<I, Via>> {
  static constexpr InterfaceEntry Make() { return Entry<Derived, I, Via>(); }
};

template <class Derived, class... Rows>
constexpr std::array<InterfaceEntry, sizeof...(Rows)> MakeMap(Interfaces<Rows...>) {
  return {RowEntry<Derived, Rows>::Make()...};
}

template <std::size_t N>
constexpr bool EachIidOnce(const std::array<InterfaceEntry, N>& map) {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (*map[i].iid == *map[j].iid) return false;
  return true;
}

}  // namespace detail

// The interface map of Derived made from its faces, in base-list order.
template <class Derived, class... Faces>
std::span<const InterfaceEntry> FaceMap() {
  static constexpr auto map =
      detail::MakeMap<Derived>(typename detail::JoinRows<typename detail::FaceRows<Faces>::type...>::type{});
  static_assert(detail::EachIidOnce(map), "an interface is listed by two faces");
  return map;
}

template <class Derived, class... Faces>
class Object : public Faces... {
  static_assert(sizeof...(Faces) > 0, "an object implements at least one interface");

 public:
  Object() noexcept : m_inner(this) {
    if (CountsInModule()) ModuleAddRef();
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() {
    if (CountsInModule()) ModuleRelease();
  }

  // IUnknown of every face: delegates to the outer object when aggregated.
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (m_outer) return m_outer->QueryInterface(riid, ppv);
    return InnerQueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return m_outer ? m_outer->AddRef() : InnerAddRef(); }
  ULONG Release() override { return m_outer ? m_outer->Release() : InnerRelease(); }

  // The object's own IUnknown: the controlling unknown when not aggregated,
  // the non-delegating inner unknown when it is.
  IUnknown* GetUnknown() noexcept {
    return m_outer ? static_cast<IUnknown*>(&m_inner) : static_cast<IUnknown*>(IdentityFace());
  }
  IUnknown* GetOuterUnknown() const noexcept { return m_outer; }
  ULONG RefCount() const noexcept { return m_count.load(std::memory_order_relaxed); }

  // Gives back one reference of a non-aggregated object only when at least
  // minimumLeft (> 0) remain after it: true with the count left in *left;
  // false, with nothing done, when fewer would remain.
  bool ReleaseKeeping(ULONG minimumLeft, ULONG* left) noexcept {
    ULONG count = m_count.load(std::memory_order_relaxed);
    while (count > minimumLeft) {
      if (m_count.compare_exchange_weak(count, count - 1, std::memory_order_release,
                                        std::memory_order_relaxed)) {
        *left = count - 1;
        return true;
      }
    }
    return false;
  }

  // Used by creation only.
  void SetOuter(IUnknown* outer) noexcept { m_outer = outer; }

  // The interface map QueryInterface serves: the class's InterfaceMap() when
  // it has one, else the one its faces make.
  static std::span<const InterfaceEntry> Map() {
    if constexpr (requires { Derived::InterfaceMap(); })
      return Derived::InterfaceMap();
    else
      return FaceMap<Derived, Faces...>();
  }

 private:
  static constexpr bool CountsInModule() {
    if constexpr (requires { Derived::kCountsInModule; })
      return Derived::kCountsInModule;
    else
      return true;
  }

  IUnknown* IdentityFace() noexcept {
    return static_cast<IUnknown*>(Map()[0].face(static_cast<Derived*>(this)));
  }

  [[nodiscard]] HRESULT InnerQueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    void* face = FindInterface(Map(), static_cast<Derived*>(this), riid);
    if (!face) return E_NOINTERFACE;
    *ppv = face;
    static_cast<IUnknown*>(face)->AddRef();
    return S_OK;
  }
  ULONG InnerAddRef() noexcept { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG InnerRelease() noexcept {
    const ULONG left = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      m_count.store(1, std::memory_order_relaxed);  // guards against re-entry during teardown
      auto* self = static_cast<Derived*>(this);
      if constexpr (requires { self->FinalRelease(); }) self->FinalRelease();
      delete self;
    }
    return left;
  }

  // The non-delegating unknown handed to an aggregating outer object.
  struct InnerUnknown final : IUnknown {
    explicit InnerUnknown(Object* owner) noexcept : m_owner(owner) {}
    [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      return m_owner->InnerQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return m_owner->InnerAddRef(); }
    ULONG Release() override { return m_owner->InnerRelease(); }
    Object* m_owner;
  };

  std::atomic<ULONG> m_count{0};
  IUnknown* m_outer = nullptr;
  InnerUnknown m_inner;
};

// Creates T with new, runs FinalConstruct and hands out riid. An exception or
// allocation failure gives E_OUTOFMEMORY, a FinalConstruct failure its
// HRESULT; either way the object is destroyed and *ppv is null. With an outer
// unknown, riid must be IUnknown (CLASS_E_NOAGGREGATION otherwise) and the
// inner unknown is handed out.
template <class T, class... Args>
[[nodiscard]] HRESULT CreateAggregatable(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* object = nullptr;
  try {
    object = new T(std::forward<Args>(args)...);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  object->SetOuter(outer);
  // Hold a reference across FinalConstruct so that AddRef/Release inside it
  // cannot destroy the object early.
  IUnknown* own = object->GetUnknown();
  own->AddRef();
  HRESULT hr = S_OK;
  if constexpr (requires { object->FinalConstruct(); }) {
    try {
      hr = object->FinalConstruct();
    } catch (...) {
      hr = com::HResultFromCurrentException();
    }
  }
  if (SUCCEEDED(hr)) hr = own->QueryInterface(riid, ppv);
  own->Release();
  return hr;
}

// Creates T (not aggregated) and hands out interface I.
template <class T, class I, class... Args>
[[nodiscard]] HRESULT CreateInstance(I** out, Args&&... args) noexcept {
  return CreateAggregatable<T>(nullptr, IidOf<I>(), reinterpret_cast<void**>(out),
                               std::forward<Args>(args)...);
}

}  // namespace com
