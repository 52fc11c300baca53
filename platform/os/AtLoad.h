// os::AtLoad<T, Make>: a process-wide object that is built while the library
// loads, and never destroyed.
//
// A thread-safe function-local static marks itself "in construction" while
// its first caller builds it, and every other caller waits for the mark to
// clear. fork() copies that mark but not the building thread, so a child
// forked while a parent thread built a table waits for it for good at its
// first use. Every process-wide object of the product code whose building
// runs code therefore takes this form:
//
//   CModelTable MakeModelTable();  // or no Make: T's default constructor
//   const CModelTable& GetModelTable() {
//     return os::AtLoad<CModelTable, &MakeModelTable>::Get();
//   }
//
// Get() builds the object on its first call, so that an object built while
// another is (at load or later) finds it whatever the order of the files'
// initialisers. Naming Get() also instantiates a load-time initialiser that
// calls it, so the object is whole before the library's loader returns:
// before any thread of the client can call the library, and so before any
// fork that a client's call could meet. Make returns the object by value;
// it is built in place (no copy or move).
//
// Objects that need no code to build (a constexpr table, a string_view, an
// atomic, a constinit cache) stay as they are. The CTest test
// Statics.NoneBuiltAfterLoad (scripts/check-guard-variables.sh) finds any
// other function-local static with dynamic initialisation in
// libtvorx4n.so. Like os::NoDestructor, nothing is registered to run at
// exit.
#pragma once

#include <type_traits>

#include "platform/os/NoDestructor.h"

namespace os {

template <class T, auto Make = nullptr>
class AtLoad {
 public:
  // The object, built by the first call (at the library's load at the latest).
  static T& Get() {
    static NoDestructor<T> value(kFromCall, [] {
      // On the type, not the value: a comparison of a function's address is
      // no constant expression under -fsanitize=undefined.
      if constexpr (std::is_null_pointer_v<decltype(Make)>) {
        return T();
      } else {
        return Make();
      }
    });
    // Instantiates the load-time initialiser below.
    static_cast<void>(&s_builtAtLoad);
    return *value;
  }

 private:
  static inline const bool s_builtAtLoad = (Get(), true);
};

}  // namespace os
