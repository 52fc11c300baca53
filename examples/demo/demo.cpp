// Loads libtvorx4n.so as a client would and asks whether it may be unloaded.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : ORX_DEFAULT_LIBRARY;
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  using CanUnloadNow = int32_t (*)();
  auto canUnload = reinterpret_cast<CanUnloadNow>(dlsym(module, "DllCanUnloadNow"));
  if (!canUnload) {
    std::fprintf(stderr, "%s does not export DllCanUnloadNow\n", path);
    dlclose(module);
    return 1;
  }
  std::printf("loaded %s\nDllCanUnloadNow() = 0x%08X\n", path, static_cast<unsigned>(canUnload()));
  dlclose(module);
  return 0;
}
