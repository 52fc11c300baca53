// A C++ COM client linked with libtvorx4n.so.1 as a client links it, but
// built without a run path: the copy it loads is the one that
// LD_LIBRARY_PATH finds, which may be another file than the one registered
// for the driver class.
//
//   ivic_copy_com_client RESOURCE OPTIONS STEP...
//
// It joins COM (CoInitializeEx, multithreaded), then gets the driver class's
// object by each STEP in turn: "create" (CoCreateInstance as
// ITorvaneOrx4n), "classObject" (CoGetClassObject, then CreateInstance) or
// "dllClassObject" (the library's own DllGetClassObject, then
// CreateInstance); a STEP "leave" changes to the root folder. An object that comes back is initialised on
// RESOURCE with OPTIONS and closed. It prints one "name=value" line a result: runtime (the file that holds
// the COM runtime it called), then for each step STEP (the HRESULT of getting the object, 0x%08X) and
// STEP.text (the thread's error description after it, its line breaks written as "\n"), and for an object
// STEP.initialize and STEP.initialize.text, STEP.close. Exit status 0 once every step ran, 2 for bad usage.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TorvaneOrx4n.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ErrorInfo.h"

// The module entry point that the library exports; no installed header
// declares it, since a client normally reaches it through activation.
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

namespace {

// "name=0xHHHHHHHH" and "name.text=..." (the thread's error description, its
// line breaks written as "\n").
void Print(const std::string& name, HRESULT hr) {
  std::string text;
  for (const char c : com::TakeErrorDescription()) text += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::printf("%s=0x%08X\n%s.text=%s\n", name.c_str(), static_cast<unsigned>(hr), name.c_str(), text.c_str());
}

HRESULT GetDriver(const std::string& step, ITorvaneOrx4n** driver) {
  void** const out = reinterpret_cast<void**>(driver);
  if (step == "create")
    return CoCreateInstance(CLSID_TorvaneOrx4n, nullptr, CLSCTX_INPROC_SERVER, ITorvaneOrx4n::kIid, out);
  com::ComPtr<IClassFactory> factory;
  void** const factoryOut = reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf());
  const HRESULT hr =
      step == "classObject"
          ? CoGetClassObject(CLSID_TorvaneOrx4n, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factoryOut)
          : DllGetClassObject(CLSID_TorvaneOrx4n, IID_IClassFactory, factoryOut);
  if (FAILED(hr)) return hr;
  if (!factory) return E_POINTER;
  return factory->CreateInstance(nullptr, ITorvaneOrx4n::kIid, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ivic_copy_com_client RESOURCE OPTIONS STEP...\n");
    return 2;
  }
  Dl_info info{};
  const auto* const runtime = reinterpret_cast<const void*>(&CoCreateInstance);
  std::printf("runtime=%s\n", dladdr(runtime, &info) && info.dli_fname ? info.dli_fname : "");
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  const com::Bstr resource = com::Bstr::FromUtf8(argv[1]);
  const com::Bstr options = com::Bstr::FromUtf8(argv[2]);
  for (int i = 3; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "leave") {
      if (chdir("/") != 0) return 2;
      continue;
    }
    if (step != "create" && step != "classObject" && step != "dllClassObject") return 2;
    com::ComPtr<ITorvaneOrx4n> driver;
    Print(step, GetDriver(step, driver.ReleaseAndGetAddressOf()));
    if (!driver) continue;
    Print(step + ".initialize",
          driver->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()));
    Print(step + ".close", driver->Close());
  }
  CoUninitialize();
  return 0;
}
