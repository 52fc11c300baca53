// A COM client of the installed driver: creates TorvaneOrx4n through object
// activation, initialises it with ID query and reset, prints its identity and
// the instrument's, runs the self test and closes.
//
//   tvorx4n_cpp_client RESOURCE [OPTIONS]    e.g. TCPIP::127.0.0.1::5025::SOCKET "Simulate=true"
//   tvorx4n_cpp_client --help
#include <cstdio>
#include <string>
#include <string_view>

#include "TorvaneOrx4n.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"

namespace {

// Printed alone to stderr with exit status 2 on bad usage, and ahead of kHelp for --help; every
// print passes the view's size through %.*s rather than relying on a terminator.
constexpr std::string_view kUsage =
    "usage: tvorx4n_cpp_client RESOURCE [OPTIONS]\n"
    "       tvorx4n_cpp_client --help\n";

constexpr std::string_view kHelp =
    "\n"
    "Creates the driver's COM object TorvaneOrx4n through object activation, initialises\n"
    "it on RESOURCE with ID query and reset, prints the driver's and the instrument's\n"
    "identity, runs the self test and closes. Exit status: 0 done, 1 a call failed (its\n"
    "HRESULT and message are printed), 2 bad usage.\n"
    "\n"
    "  RESOURCE   a VISA resource string or a name from the IVI Configuration Store:\n"
    "             TCPIP::HOST::PORT::SOCKET (e.g. orx-sim's TCPIP::127.0.0.1::PORT::SOCKET),\n"
    "             TCPIP::HOST::INSTR (VXI-11), ASRL/dev/ttyUSB0::INSTR (serial),\n"
    "             USB::VID::PID::SERIAL::INSTR (USBTMC)\n"
    "  OPTIONS    the option string (default: empty): name=value pairs separated by\n"
    "             commas, values true or false: Cache (default true), RangeCheck (true),\n"
    "             QueryInstrStatus (false), RecordCoercions (false), Simulate (false),\n"
    "             InterchangeCheck (false); then DriverSetup=KEY=VALUE, ... (Model,\n"
    "             Trace, TraceName, ...), e.g. \"Simulate=true, DriverSetup=Model=ORX270N\"\n"
    "  --help     this text\n"
    "\n"
    "The library must be registered first: orx-regsvr --user LIBDIR/libtvorx4n.so.1\n";

// Any success code, S_FALSE included, counts as success. On failure it prints the step, the
// HRESULT in hex and the text that com::TakeErrorDescription returns, and every caller turns false
// into exit status 1.
bool Check(const char* step, HRESULT hr) {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "%s failed: 0x%08X %s\n", step, static_cast<unsigned>(hr),
               com::TakeErrorDescription().c_str());
  return false;
}

// Each step needs the one before it, so the first failure returns 1 at once and Close is then not
// called; the ComPtr locals release their interfaces when Run returns.
int Run(const char* resource, const char* options) {
  com::ComPtr<ITorvaneOrx4n> driver;
  if (!Check("CoCreateInstance",
             CoCreateInstance(CLSID_TorvaneOrx4n, nullptr, CLSCTX_INPROC_SERVER, ITorvaneOrx4n::kIid,
                              reinterpret_cast<void**>(driver.ReleaseAndGetAddressOf()))))
    return 1;
  // Both BSTRs live until Run returns, so the pointers handed to Initialize stay valid for the
  // whole call.
  const com::Bstr name = com::Bstr::FromUtf8(resource);
  const com::Bstr optionString = com::Bstr::FromUtf8(options);
  // The two VARIANT_TRUE arguments ask for the ID query and the reset that the help text promises.
  if (!Check("Initialize", driver->Initialize(name.Get(), VARIANT_TRUE, VARIANT_TRUE, optionString.Get())))
    return 1;

  com::ComPtr<IIviDriverIdentity> identity;
  if (!Check("get_Identity", driver->get_Identity(identity.ReleaseAndGetAddressOf()))) return 1;
  com::Bstr description, model, firmware;
  // Short-circuit evaluation stops at the first failed getter, so only that step is printed and
  // the later Bstrs are never read.
  if (!Check("get_Description", identity->get_Description(description.ReleaseAndGetAddressOf())) ||
      !Check("get_InstrumentModel", identity->get_InstrumentModel(model.ReleaseAndGetAddressOf())) ||
      !Check("get_InstrumentFirmwareRevision",
             identity->get_InstrumentFirmwareRevision(firmware.ReleaseAndGetAddressOf())))
    return 1;
  std::printf("%s\ninstrument %s, firmware %s\n", description.ToUtf8().c_str(), model.ToUtf8().c_str(),
              firmware.ToUtf8().c_str());

  com::ComPtr<IIviDriverUtility> utility;
  if (!Check("get_Utility", driver->get_Utility(utility.ReleaseAndGetAddressOf()))) return 1;
  int32_t result = -1;
  com::Bstr message;
  if (!Check("SelfTest", utility->SelfTest(&result, message.ReleaseAndGetAddressOf()))) return 1;
  std::printf("self test: %d %s\n", result, message.ToUtf8().c_str());
  if (!Check("Close", driver->Close())) return 1;
  std::printf("closed\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An empty view when there is no argument lets the checks below run without touching argv[1].
  const std::string_view first = argc >= 2 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::printf("%.*s%.*s", static_cast<int>(kUsage.size()), kUsage.data(), static_cast<int>(kHelp.size()),
                kHelp.data());
    return 0;
  }
  // Checked before the argument count, so "-x" or "-h extra" is refused as an unknown option with
  // status 2, not reported as plain bad usage.
  if (first.starts_with("-")) {
    std::fprintf(stderr, "tvorx4n_cpp_client: unknown option '%s'\n%.*s", argv[1],
                 static_cast<int>(kUsage.size()), kUsage.data());
    return 2;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "%.*s", static_cast<int>(kUsage.size()), kUsage.data());
    return 2;
  }
  // COM is set up around Run so that every ComPtr in Run is released, when Run returns, before
  // CoUninitialize runs; CoUninitialize runs whatever status Run returned.
  if (!Check("CoInitializeEx", CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  const int status = Run(argv[1], argc > 2 ? argv[2] : "");
  CoUninitialize();
  return status;
}
