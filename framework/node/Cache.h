// The simulation cache entries of a node: one typed value with a valid flag
// per property key.
//
// While the driver simulates, a property's put stores its value and marks the
// entry valid; its get reads the value back, or supplies the property's
// default while the entry is invalid. Reset and InvalidateAllAttributes make
// every entry invalid again. A node owns its entries (Node.h).
#pragma once

#include <type_traits>

class CCacheEntryBase {
 public:
  virtual ~CCacheEntryBase() = default;
  // Clears the valid flag; returns whether it was set.
  virtual bool Invalidate() noexcept {
    const bool was = m_valid;
    m_valid = false;
    return was;
  }
  virtual void SetValid() noexcept { m_valid = true; }
  virtual bool IsValid() const noexcept { return m_valid; }

 private:
  bool m_valid = false;
};

// The stored value.
template <class T>
struct CacheEntryTraits {
  T m_value{};
};

// One typed entry: short for VARIANT_BOOL properties, long (int32_t) for
// integer properties, double, or one of the type library's enums (stored as
// their 32-bit value).
template <class T>
class CCacheEntry final : public CCacheEntryBase, public CacheEntryTraits<T> {
  static_assert(std::is_trivially_copyable_v<T>, "cache entries hold plain values");

 public:
  // Copies the value to *out and returns true when the entry is valid;
  // otherwise leaves *out alone and returns false.
  bool GetValue(T* out) const noexcept {
    if (!IsValid() || !out) return false;
    *out = this->m_value;
    return true;
  }
  // Assigns the value without touching the valid flag.
  void SetValue(T value) noexcept { this->m_value = value; }
  // Assigns the value and marks the entry valid: what a simulated put does.
  void Store(T value) noexcept {
    this->m_value = value;
    SetValid();
  }
};
