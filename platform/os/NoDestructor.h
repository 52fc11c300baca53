// os::NoDestructor<T>: a process-wide object that is built once and never
// destroyed.
//
// A client may call exit() from one thread while others are still inside
// library calls, and it may call the library from its own atexit handlers
// and static destructors. Exit runs the destructors of C++ statics, so a
// static table or cache that a call reaches could be freed under a call in
// flight. Every process-wide object of the product code with a destructor
// is therefore kept in this wrapper, built at load through os::AtLoad
// (platform/os/AtLoad.h), which holds one:
//
//   const Map& AttributeMap() {
//     return os::AtLoad<Map, &BuildRows>::Get();
//   }
//
// The value lives in storage inside the wrapper, built by the constructor
// (arguments forwarded, or what a function returns, in place) and never
// destroyed: the wrapper itself is trivially destructible, so the compiler
// registers nothing to run at exit. Access is a plain reference to the
// storage, no pointer to follow.
// The memory a value holds stays allocated until the process ends, which is
// what a process-wide object means. The CTest test
// Statics.NoneDestroyedAtExit (scripts/check-exit-destructors.sh) finds any
// static with a destructor in libtvorx4n.so.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace os {

// Tag of NoDestructor's constructor that builds the value from what a
// function returns, in place.
struct FromCall {};
inline constexpr FromCall kFromCall{};

template <typename T>
class NoDestructor {
 public:
  // The value that make() returns, built in place: T needs no copy or move.
  template <typename Make>
  NoDestructor(FromCall, Make&& make) noexcept(noexcept(make())) {
    ::new (static_cast<void*>(m_storage)) T(make());
  }
  template <typename... Args>
  explicit NoDestructor(Args&&... args) noexcept(std::is_nothrow_constructible_v<T, Args...>) {
    ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;

  T& get() noexcept { return *std::launder(reinterpret_cast<T*>(m_storage)); }
  const T& get() const noexcept { return *std::launder(reinterpret_cast<const T*>(m_storage)); }
  T& operator*() noexcept { return get(); }
  const T& operator*() const noexcept { return get(); }
  T* operator->() noexcept { return &get(); }
  const T* operator->() const noexcept { return &get(); }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)];
};

namespace detail {
struct WithDestructor {
  ~WithDestructor();
};
}  // namespace detail
// The wrapper adds nothing to run at exit, whatever it holds.
static_assert(std::is_trivially_destructible_v<NoDestructor<detail::WithDestructor>>);

}  // namespace os
