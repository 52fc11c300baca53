#pragma once
// What the library keeps of each thread (os::ThreadLocal). A client may call
// the library at any moment of a thread's life: in its own thread_local
// destructors, in pthread_key_create destructors, in atexit handlers and C++
// global destructors. The C library destroys a thread's C++ thread_local objects
// before all of those run, so the library keeps none: each object lives in
// trivially destructible thread-local storage, is built on first use, and is
// ended by the library's own thread-end key (POSIX thread-specific data),
// whose destructors run after every C++ thread_local destructor of the
// thread. The main thread that calls exit() keeps its objects to the end of
// the process; one that ends by pthread_exit ends them as any thread does.
//
// An object that holds something the thread's own exit code may still give
// back (a session lock) says so with `bool HeldAtThreadEnd() const`: the end
// then waits one round of key destructors more (glibc runs up to
// PTHREAD_DESTRUCTOR_ITERATIONS rounds), so that the client's key
// destructors of the round in which the library's first ran have had their
// turn. An object made later, by that exit code, ends in the next round.
// That first run comes in the round after the thread's first use of the
// library (in the same round where a key made before the library's is the
// one that used it), and nothing tells it which round it is: when a
// thread's first use comes in its key destructors of the third round (the
// fourth, by a key made before the library's) and holds an object, that run
// waits for a round that never comes, and none of its objects is ended.
// Before it is destroyed, an object's `void ThreadEnding()` runs when it has
// one, while the object still stands: what it releases there may use the
// object again (a released error object that sets error information). An
// object used again after its end is built again and ended again, in the
// next round; one built in the last round is never ended.

#include <pthread.h>

#include <new>
#include <type_traits>

namespace os {

// One object of a thread, ended when the thread ends.
struct ThreadEndHook {
  void (*end)(void* object) noexcept = nullptr;
  bool (*held)(const void* object) noexcept = nullptr;
  void* object = nullptr;
  ThreadEndHook* next = nullptr;
};

// Adds hook to the calling thread's list: the hooks run when the thread
// ends, the last added first.
void AtThreadEnd(ThreadEndHook& hook) noexcept;

// The calling thread's T, built on first use (T must be nothrow default
// constructible) and ended when the thread ends (see above). Tag tells apart
// two uses of one T; give a type of the using file's unnamed namespace, so
// that the thread-local storage stays the file's own.
template <class T, class Tag = T>
class ThreadLocal {
 public:
  ThreadLocal() = delete;

  // This thread's object.
  [[gnu::always_inline]] static T& Get() noexcept {
    Slot& slot = t_slot;
    return slot.object ? *slot.object : Make(slot);
  }
  // This thread's object, or null when it has none (yet, or any more).
  static T* Find() noexcept { return t_slot.object; }

 private:
  struct Slot {
    T* object;
    ThreadEndHook hook;
    alignas(T) unsigned char storage[sizeof(T)];
  };
  static_assert(std::is_trivially_destructible_v<Slot>);
  static_assert(std::is_nothrow_default_constructible_v<T>);

  [[gnu::noinline]] static T& Make(Slot& slot) noexcept {
    T* const object = ::new (static_cast<void*>(slot.storage)) T();
    slot.hook.end = &End;
    if constexpr (requires(const T& t) { t.HeldAtThreadEnd(); })
      slot.hook.held = [](const void* o) noexcept { return static_cast<const T*>(o)->HeldAtThreadEnd(); };
    slot.hook.object = object;
    slot.object = object;
    AtThreadEnd(slot.hook);
    return *object;
  }

  static void End(void* object) noexcept {
    T* const doomed = static_cast<T*>(object);
    if constexpr (requires(T & t) { t.ThreadEnding(); }) doomed->ThreadEnding();
    t_slot.object = nullptr;
    doomed->~T();
  }

  static inline thread_local Slot t_slot{};
};

}  // namespace os
