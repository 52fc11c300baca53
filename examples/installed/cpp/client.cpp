// A COM client of the installed driver: creates TorvaneOrx4n through object
// activation, initialises it with ID query and reset, prints its identity and
// the instrument's, runs the self test and closes.
//
//   tvorx4n_cpp_client RESOURCE [OPTIONS]    e.g. TCPIP::127.0.0.1::5025::SOCKET "Simulate=true"
#include <cstdio>
#include <string>

#include "TorvaneOrx4n.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"

namespace {

bool Check(const char* step, HRESULT hr) {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "%s failed: 0x%08X %s\n", step, static_cast<unsigned>(hr), com::TakeErrorDescription().c_str());
  return false;
}

int Run(const char* resource, const char* options) {
  com::ComPtr<ITorvaneOrx4n> driver;
  if (!Check("CoCreateInstance", CoCreateInstance(CLSID_TorvaneOrx4n, nullptr, CLSCTX_INPROC_SERVER,
                                                   ITorvaneOrx4n::kIid,
                                                   reinterpret_cast<void**>(driver.ReleaseAndGetAddressOf()))))
    return 1;
  const com::Bstr name = com::Bstr::FromUtf8(resource);
  const com::Bstr optionString = com::Bstr::FromUtf8(options);
  if (!Check("Initialize", driver->Initialize(name.Get(), VARIANT_TRUE, VARIANT_TRUE, optionString.Get()))) return 1;

  com::ComPtr<IIviDriverIdentity> identity;
  if (!Check("get_Identity", driver->get_Identity(identity.ReleaseAndGetAddressOf()))) return 1;
  com::Bstr description, model, firmware;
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
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s RESOURCE [OPTIONS]\n", argv[0]);
    return 2;
  }
  if (!Check("CoInitializeEx", CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  const int status = Run(argv[1], argc > 2 ? argv[2] : "");
  CoUninitialize();
  return status;
}
