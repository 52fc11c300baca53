// The demo client: loads libtvorx4n.so as a client would, then starts the
// bundled instrument simulator and sets up and measures a load input through
// the VISA-COM session and IFormattedIO488, the way a test program uses the
// driver's direct I/O.
//
//   orx_demo [path-to-libtvorx4n.so]
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/visa/FormattedIO488.h"
#include "platform/visa/ResourceManager.h"
#include "platform/visa/VisaCom.h"
#include "tools/simulator/Server.h"

namespace {

// Loads the driver library and asks whether it may be unloaded.
bool CheckLibrary(const char* path) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return false;
  }
  using CanUnloadNow = int32_t (*)();
  auto canUnload = reinterpret_cast<CanUnloadNow>(dlsym(module, "DllCanUnloadNow"));
  if (!canUnload) {
    std::fprintf(stderr, "%s does not export DllCanUnloadNow\n", path);
    dlclose(module);
    return false;
  }
  std::printf("loaded %s (DllCanUnloadNow() = 0x%08X)\n", path, static_cast<unsigned>(canUnload()));
  dlclose(module);
  return true;
}

// Prints a failed step with the thread's error text.
bool Check(HRESULT hr, const char* step) {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "%s failed: 0x%08X %s\n", step, static_cast<unsigned>(hr),
               com::TakeErrorDescription().c_str());
  return false;
}

// Sends one message; for a query, reads and prints the reply.
bool Exchange(IFormattedIO488* io, const std::string& message) {
  com::Bstr text = com::Bstr::FromUtf8(message + "\n");
  if (!Check(io->WriteString(text.Get(), VARIANT_TRUE), message.c_str())) return false;
  if (message.find('?') == std::string::npos) {
    std::printf("  > %s\n", message.c_str());
    return true;
  }
  com::Bstr reply;
  if (!Check(io->ReadString(reply.ReleaseAndGetAddressOf()), message.c_str())) return false;
  std::string answer = reply.ToUtf8();
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  std::printf("  > %-28s < %s\n", message.c_str(), answer.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!CheckLibrary(argc > 1 ? argv[1] : ORX_DEFAULT_LIBRARY)) return 1;

  orx::sim::Server simulator(orx::sim::ServerOptions{});
  std::string error;
  if (!simulator.Start(error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(simulator.Port()) + "::SOCKET";
  std::printf("simulator listening; opening %s\n", resource.c_str());
  std::fflush(stdout);

  com::ComPtr<IResourceManager> manager;
  com::ComPtr<IVisaSession> session;
  com::ComPtr<IMessage> message;
  com::ComPtr<IFormattedIO488> io;
  com::Bstr name = com::Bstr::FromUtf8(resource);
  if (!Check(com::CreateInstance<visa::ResourceManager>(manager.ReleaseAndGetAddressOf()),
             "resource manager") ||
      !Check(manager->Open(name.Get(), NO_LOCK, 2000, nullptr, session.ReleaseAndGetAddressOf()), "open") ||
      !Check(session.As(&message), "message session") ||
      // A socket has no END: replies end at the line feed.
      !Check(message->put_TerminationCharacterEnabled(VARIANT_TRUE), "termination character") ||
      !Check(com::CreateInstance<visa::FormattedIO488>(io.ReleaseAndGetAddressOf()), "formatted I/O") ||
      !Check(io->putref_IO(message.Get()), "bind"))
    return 1;

  const char* script[] = {
      "*IDN?",         "*RST;*OPC?", "FUNC CC",    "CURR 2.5",   "CURR?",
      "CURR:SLEW MAX", "CURR:SLEW?", "INP ON",     "MEAS:CURR?", "MEAS:VOLT?",
      "VOLT:BOGUS 1",  "*ESR?",      ":SYST:ERR?", ":SYST:ERR?", "INP OFF",
  };
  for (const char* step : script)
    if (!Exchange(io.Get(), step)) return 1;
  std::printf("done\n");
  return 0;
}
