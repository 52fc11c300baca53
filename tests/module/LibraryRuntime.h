// The functions of the COM runtime that the built libtvorx4n.so carries,
// found in the loaded library by the names it exports them under, for a test
// program that is linked with the runtime's objects itself: the two runtimes
// are apart, and a client of the library joins and activates through the
// library's one.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

namespace orxtest {

struct LibraryRuntime {
  HRESULT (*coInitializeEx)(void*, DWORD) = nullptr;
  void (*coUninitialize)() = nullptr;
  HRESULT (*coCreateInstance)(REFCLSID, IUnknown*, DWORD, REFIID, void**) = nullptr;

  // The runtime of the library loaded as handle; a function it does not
  // export fails the test.
  static LibraryRuntime Of(void* handle) {
    LibraryRuntime runtime;
    Find(handle, "_Z14CoInitializeExPvj", runtime.coInitializeEx);
    Find(handle, "_Z14CoUninitializev", runtime.coUninitialize);
    Find(handle, "_Z16CoCreateInstanceRK4GUIDP8IUnknownjS1_PPv", runtime.coCreateInstance);
    return runtime;
  }

 private:
  template <class F>
  static void Find(void* handle, const char* name, F& function) {
    void* const symbol = dlsym(handle, name);
    EXPECT_NE(symbol, nullptr) << "the library exports no " << name;
    std::memcpy(&function, &symbol, sizeof symbol);
  }
};

}  // namespace orxtest
