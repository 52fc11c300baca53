// What an IVI-C function adds to the COM member it reaches. A session in
// simulation on the real driver (served in this process); a cached input
// setting is written and read through its exported function (session lookup,
// selector, conversion), through its attribute (one more table lookup), and
// through the input's COM interface directly.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "driver/TorvaneOrx4n.h"
#include "include/tvorx4n.h"
#include "input/TorvaneOrx4nInput.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassFactory.h"

namespace {

class RootFactory final : public com::Object<RootFactory, IClassFactory> {
 public:
  static constexpr bool kCountsInModule = false;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    orx::SetInputFactory(&orx::CreateInputNode);
    return orx::CreateTorvaneOrx4n(outer, riid, ppv);
  }
  HRESULT LockServer(INT) override { return S_OK; }
};

// One simulated session for the whole run.
struct Session {
  Session() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) std::abort();
    if (com::CreateInstance<RootFactory>(factory.ReleaseAndGetAddressOf()) != S_OK ||
        CoRegisterClassObject(CLSID_TorvaneOrx4n, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &cookie) != S_OK)
      std::abort();
    if (tvorx4n_InitWithOptions(const_cast<ViChar*>("TCPIP::127.0.0.1::5025::SOCKET"), VI_FALSE, VI_FALSE,
                                "Simulate=true", &vi) != VI_SUCCESS)
      std::abort();
  }
  com::ComPtr<IClassFactory> factory;
  DWORD cookie = 0;
  ViSession vi = VI_NULL;
};
Session& Shared() {
  static Session session;
  return session;
}

void Function(benchmark::State& state) {
  const ViSession vi = Shared().vi;
  ViReal64 value = 0;
  for (auto _ : state) {
    if (tvorx4n_SetVoltageLevel(vi, "Input1", 12.5) != VI_SUCCESS) state.SkipWithError("set");
    if (tvorx4n_GetVoltageLevel(vi, "Input1", &value) != VI_SUCCESS) state.SkipWithError("get");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(Function);

void Attribute(benchmark::State& state) {
  const ViSession vi = Shared().vi;
  ViReal64 value = 0;
  for (auto _ : state) {
    if (tvorx4n_SetAttributeViReal64(vi, "Input1", TVORX4N_ATTR_INPUT_VOLTAGE_LEVEL, 12.5) != VI_SUCCESS)
      state.SkipWithError("set");
    if (tvorx4n_GetAttributeViReal64(vi, "Input1", TVORX4N_ATTR_INPUT_VOLTAGE_LEVEL, &value) != VI_SUCCESS)
      state.SkipWithError("get");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(Attribute);

void ComDirect(benchmark::State& state) {
  // The input's interface, fetched once as a COM client would keep it.
  com::ComPtr<ITorvaneOrx4n> driver;
  com::ComPtr<ITorvaneOrx4nInputs> inputs;
  com::ComPtr<ITorvaneOrx4nInput> input;
  if (CoCreateInstance(CLSID_TorvaneOrx4n, nullptr, CLSCTX_INPROC_SERVER, ITorvaneOrx4n::kIid,
                       reinterpret_cast<void**>(driver.ReleaseAndGetAddressOf())) != S_OK) {
    state.SkipWithError("create");
    return;
  }
  const com::Bstr resource = com::Bstr::FromUtf8("TCPIP::127.0.0.1::5025::SOCKET");
  const com::Bstr options = com::Bstr::FromUtf8("Simulate=true");
  const com::Bstr name = com::Bstr::FromUtf8("Input1");
  if (driver->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()) != S_OK ||
      driver->get_Inputs(inputs.ReleaseAndGetAddressOf()) != S_OK ||
      inputs->get_Item(name.Get(), input.ReleaseAndGetAddressOf()) != S_OK) {
    state.SkipWithError("initialize");
    return;
  }
  double value = 0;
  for (auto _ : state) {
    if (input->put_VoltageLevel(12.5) != S_OK) state.SkipWithError("put");
    if (input->get_VoltageLevel(&value) != S_OK) state.SkipWithError("get");
    benchmark::DoNotOptimize(value);
  }
  input = nullptr;
  inputs = nullptr;
  (void)driver->Close();
}
BENCHMARK(ComDirect);

}  // namespace

BENCHMARK_MAIN();
