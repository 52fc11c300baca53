// The demo client: uses the driver as a COM client does. It registers
// libtvorx4n.so.1 in a registry folder of its own (never the user's), creates
// TorvaneOrx4n through object activation, initialises it against the bundled
// instrument simulator over TCP (or a resource of your choice, or in
// simulation), and walks through identity, options, self test, an
// instrument error read back with ErrorQuery, direct I/O, and the load input
// set up and measured through its own members.
//
//   orx_demo               start the simulator and talk to it
//   orx_demo RESOURCE      talk to that instrument ("TCPIP::192.168.1.5::5025::SOCKET", ...)
//   orx_demo simulate      initialise in simulation: nothing is sent
//   orx_demo --help
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "DemoHelp.h"
#include "include/TorvaneOrx4n.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "tools/simulator/Server.h"

// The module's registration entry point, as libtvorx4n.so exports it.
extern "C" HRESULT DllRegisterServer();

namespace {

constexpr char kUsage[] =
    "usage: orx_demo [RESOURCE | simulate]\n"
    "       orx_demo --help\n";

// Prints a step and its result; false when it failed.
bool Step(const char* what, HRESULT hr, const std::string& result = "") {
  if (SUCCEEDED(hr)) {
    std::printf("  %-34s %s\n", what, result.empty() ? "ok" : result.c_str());
    return true;
  }
  std::printf("  %-34s FAILED 0x%08X %s\n", what, static_cast<unsigned>(hr),
              com::TakeErrorDescription().c_str());
  return false;
}

std::string Yes(VARIANT_BOOL value) {
  return value ? "true" : "false";
}

// A registry folder of the demo's own for the life of the program.
class DemoRegistry {
 public:
  DemoRegistry() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orx-demo-XXXXXX").string();
    if (mkdtemp(pattern.data())) m_folder = pattern;
    if (!m_folder.empty()) setenv("ORX_REGISTRY_DIR", m_folder.c_str(), 1);
  }
  ~DemoRegistry() {
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  }
  bool Ready() const { return !m_folder.empty(); }

 private:
  std::string m_folder;
};

// The input through its own members: CC mode at 2.5 A, switched on, measured, switched off. While
// simulating, the settings stay in the driver's cache and nothing is measured.
bool InputWalk(ITorvaneOrx4n* driver, bool simulate) {
  std::printf("\nInput1 through its members\n");
  com::ComPtr<ITorvaneOrx4nInputs> inputs;
  if (!Step("get_Inputs", driver->get_Inputs(inputs.ReleaseAndGetAddressOf()))) return false;
  const com::Bstr name = com::Bstr::FromUtf8("Input1");
  com::ComPtr<ITorvaneOrx4nInput> input;
  if (!Step("get_Item(\"Input1\")", inputs->get_Item(name.Get(), input.ReleaseAndGetAddressOf())))
    return false;
  bool ok = Step("put_Function(CC)", input->put_Function(TorvaneOrx4nFunctionModeCC));
  // In CC mode the current limit is the level the load draws.
  ok = Step("put_CurrentLimit(2.5)", input->put_CurrentLimit(2.5)) && ok;
  ok = Step("put_Enabled(true)", input->put_Enabled(VARIANT_TRUE)) && ok;
  VARIANT_BOOL on = VARIANT_FALSE;
  const HRESULT read = input->get_Enabled(&on);
  ok = Step("get_Enabled", read, Yes(on)) && ok;
  if (!simulate) {
    const struct {
      const char* name;
      TorvaneOrx4nMeasurementEnum type;
      const char* unit;
    } measurements[] = {
        {"Measure(Current)", TorvaneOrx4nMeasurementCurrent, " A"},
        {"Measure(Voltage)", TorvaneOrx4nMeasurementVoltage, " V"},
    };
    for (const auto& m : measurements) {
      double value = 0;
      const HRESULT hr = input->Measure(m.type, &value);
      ok = Step(m.name, hr, std::to_string(value) + m.unit) && ok;
    }
  }
  return Step("put_Enabled(false)", input->put_Enabled(VARIANT_FALSE)) && ok;
}

// Identity, options, self test, an instrument error and the error query.
bool Walk(ITorvaneOrx4n* driver, const std::string& resource, bool simulate) {
  std::printf("\nInitialize(%s, IdQuery, Reset)\n", resource.c_str());
  const com::Bstr name = com::Bstr::FromUtf8(resource);
  const com::Bstr options = com::Bstr::FromUtf8(simulate ? "Simulate=true" : "");
  if (!Step("Initialize", driver->Initialize(name.Get(), VARIANT_TRUE, VARIANT_TRUE, options.Get())))
    return false;

  std::printf("\nIdentity\n");
  com::ComPtr<IIviDriverIdentity> identity;
  if (!Step("get_Identity", driver->get_Identity(identity.ReleaseAndGetAddressOf()))) return false;
  const struct {
    const char* name;
    HRESULT (IIviDriverIdentity::*get)(BSTR*);
  } texts[] = {
      {"Description", &IIviDriverIdentity::get_Description},
      {"Vendor", &IIviDriverIdentity::get_Vendor},
      {"Revision", &IIviDriverIdentity::get_Revision},
      {"InstrumentManufacturer", &IIviDriverIdentity::get_InstrumentManufacturer},
      {"InstrumentModel", &IIviDriverIdentity::get_InstrumentModel},
      {"InstrumentFirmwareRevision", &IIviDriverIdentity::get_InstrumentFirmwareRevision},
      {"SupportedInstrumentModels", &IIviDriverIdentity::get_SupportedInstrumentModels},
  };
  for (const auto& text : texts) {
    com::Bstr value;
    const HRESULT hr = (identity.Get()->*text.get)(value.ReleaseAndGetAddressOf());
    Step(text.name, hr, value.ToUtf8());
  }

  std::printf("\nOptions\n");
  com::ComPtr<IIviDriverOperation> operation;
  if (!Step("get_DriverOperation", driver->get_DriverOperation(operation.ReleaseAndGetAddressOf())))
    return false;
  const struct {
    const char* name;
    HRESULT (IIviDriverOperation::*get)(VARIANT_BOOL*);
  } flags[] = {
      {"Cache", &IIviDriverOperation::get_Cache},
      {"InterchangeCheck", &IIviDriverOperation::get_InterchangeCheck},
      {"QueryInstrumentStatus", &IIviDriverOperation::get_QueryInstrumentStatus},
      {"RangeCheck", &IIviDriverOperation::get_RangeCheck},
      {"RecordCoercions", &IIviDriverOperation::get_RecordCoercions},
      {"Simulate", &IIviDriverOperation::get_Simulate},
  };
  for (const auto& flag : flags) {
    VARIANT_BOOL value = VARIANT_FALSE;
    const HRESULT hr = (operation.Get()->*flag.get)(&value);
    Step(flag.name, hr, Yes(value));
  }
  com::Bstr resourceName;
  HRESULT hr = operation->get_IoResourceDescriptor(resourceName.ReleaseAndGetAddressOf());
  Step("IoResourceDescriptor", hr, resourceName.ToUtf8());

  std::printf("\nUtility\n");
  com::ComPtr<IIviDriverUtility> utility;
  if (!Step("get_Utility", driver->get_Utility(utility.ReleaseAndGetAddressOf()))) return false;
  int32_t code = 0;
  com::Bstr message;
  hr = utility->SelfTest(&code, message.ReleaseAndGetAddressOf());
  Step("SelfTest", hr, std::to_string(code) + " \"" + message.ToUtf8() + "\"");

  // A command the instrument does not know, sent through the driver's direct
  // I/O; the instrument keeps the error for ErrorQuery.
  com::ComPtr<ITorvaneOrx4nSystem> system;
  if (!simulate && Step("get_System", driver->get_System(system.ReleaseAndGetAddressOf()))) {
    const com::Bstr bogus = com::Bstr::FromUtf8("VOLT:BOGUS 1\n");
    Step("WriteString \"VOLT:BOGUS 1\"", system->WriteString(bogus.Get()));
  }
  hr = utility->ErrorQuery(&code, message.ReleaseAndGetAddressOf());
  Step("ErrorQuery", hr, std::to_string(code) + " \"" + message.ToUtf8() + "\"");

  // Direct I/O: the driver's session behind VISA-COM's formatted I/O.
  if (!simulate && system) {
    std::printf("\nDirect I/O\n");
    com::ComPtr<IFormattedIO488> io;
    if (Step("get_DirectIO", system->get_DirectIO(io.ReleaseAndGetAddressOf()))) {
      const char* script[] = {"FUNC CC",    "CURR 2.5",   "CURR?",  "INP ON",
                              "MEAS:CURR?", "MEAS:VOLT?", "INP OFF"};
      for (const char* line : script) {
        const com::Bstr text = com::Bstr::FromUtf8(std::string(line) + "\n");
        if (!Step(line, io->WriteString(text.Get(), VARIANT_TRUE))) break;
        if (!std::strchr(line, '?')) continue;
        com::Bstr reply;
        const HRESULT read = io->ReadString(reply.ReleaseAndGetAddressOf());
        std::string answer = reply.ToUtf8();
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        Step("  reply", read, answer);
      }
    }
  }

  const bool inputOk = InputWalk(driver, simulate);

  std::printf("\n");
  return Step("Close", driver->Close()) && inputOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("%s\n%s", kUsage, kDemoHelp);  // help.txt, which scripts/demo.sh prints too
    return 0;
  }
  if (argc == 2 && argv[1][0] == '-') {
    std::fprintf(stderr, "orx_demo: unknown option '%s'\n%s", argv[1], kUsage);
    return 2;
  }
  if (argc > 2) {
    std::fprintf(stderr, "orx_demo: one argument at most\n%s", kUsage);
    return 2;
  }
  const bool simulate = argc == 2 && std::strcmp(argv[1], "simulate") == 0;

  DemoRegistry registry;
  if (!registry.Ready()) {
    std::fprintf(stderr, "orx_demo: cannot make a temporary registry folder\n");
    return 1;
  }
  std::printf("Registering libtvorx4n.so.1 in a temporary registry\n");
  if (!Step("DllRegisterServer", DllRegisterServer())) return 1;

  std::unique_ptr<orx::sim::Server> simulator;
  std::string resource = argc == 2 && !simulate ? argv[1] : "TCPIP::127.0.0.1::5025::SOCKET";
  if (argc == 1) {
    simulator = std::make_unique<orx::sim::Server>(orx::sim::ServerOptions{});
    std::string error;
    if (!simulator->Start(error)) {
      std::fprintf(stderr, "orx_demo: simulator: %s\n", error.c_str());
      return 1;
    }
    resource = "TCPIP::127.0.0.1::" + std::to_string(simulator->Port()) + "::SOCKET";
    std::printf("Instrument simulator listening on 127.0.0.1:%u\n", static_cast<unsigned>(simulator->Port()));
  }

  if (!Step("CoInitializeEx", CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  bool ok = false;
  {
    com::ComPtr<ITorvaneOrx4n> driver;
    if (Step("CoCreateInstance(TorvaneOrx4n)",
             CoCreateInstance(CLSID_TorvaneOrx4n, nullptr, CLSCTX_INPROC_SERVER, ITorvaneOrx4n::kIid,
                              reinterpret_cast<void**>(driver.ReleaseAndGetAddressOf()))))
      ok = Walk(driver.Get(), resource, simulate);
  }
  CoUninitialize();
  std::printf(ok ? "\ndone\n" : "\nfailed\n");
  return ok ? 0 : 1;
}
