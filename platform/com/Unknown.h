// IUnknown and the intrusive smart pointer.
//
// A COM interface here is an abstract class whose virtual functions stand in
// type-library slot order, every member returning HRESULT (AddRef and Release
// aside), with no virtual destructor. Each interface names its IID as the
// static member `kIid`; com::IidOf<I>() reads it.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/com/Guid.h"
#include "platform/com/Types.h"

struct IUnknown {
  static constexpr IID kIid = com::MakeGuid("{00000000-0000-0000-C000-000000000046}");
  [[nodiscard]] virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
inline constexpr IID IID_IUnknown = IUnknown::kIid;

namespace com {

template <class I>
constexpr const IID& IidOf() {
  return I::kIid;
}

// Owning pointer to a COM interface: AddRef on copy, Release on reset.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference on p.
  ComPtr(T* p) noexcept : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.m_p) {}
  ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) noexcept {
    ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  // Adopts p without AddRef.
  void Attach(T* p) noexcept {
    Reset();
    m_p = p;
  }
  // Gives up ownership without Release.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(m_p, nullptr); }
  void Reset() noexcept {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

  T* Get() const noexcept { return m_p; }
  T* operator->() const noexcept { return m_p; }
  T& operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }

  // Address for an out parameter; releases what was held first.
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &m_p;
  }
  T* const* GetAddressOf() const noexcept { return &m_p; }

  // Hands out a new reference through an out parameter.
  [[nodiscard]] HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = m_p;
    if (m_p) m_p->AddRef();
    return S_OK;
  }

  // QueryInterface for U.
  template <class U>
  [[nodiscard]] HRESULT As(ComPtr<U>* out) const noexcept {
    if (!out) return E_POINTER;
    if (!m_p) return E_POINTER;
    return m_p->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.m_p == b.m_p; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.m_p == nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace com
