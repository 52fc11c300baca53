// Test node classes: a root driver and an input built on the framework's
// COM object layers, a fake I/O session behind the root (or a real one over a
// recording device), and members that run the framework's method body from
// rows, as the driver's members do.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/enums/Enums.h"
#include "framework/error/MessageTable.h"
#include "framework/member/CallScope.h"
#include "framework/member/DefaultHooks.h"
#include "framework/member/Face.h"
#include "framework/member/MethodBody.h"
#include "framework/node/NodeObject.h"
#include "platform/com/ErrorInfo.h"
#include "support/FakeIoSession.h"

namespace orxtest {

struct ITestRoot : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{3F0B6D2E-1C55-4A8E-9E0A-6B1D2C3E4F50}");
};
struct ITestInput : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{3F0B6D2E-1C55-4A8E-9E0A-6B1D2C3E4F51}");
};

inline constexpr IID kRootInterfaceId = com::MakeGuid("{0C1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5}");
inline constexpr IID kInputInterfaceId = com::MakeGuid("{1C1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5}");

// Two interfaces that both declare Reset, each with its own face: ITestA's
// sends "A:RES" through the default hook, ITestB's runs the input's own hook.
struct ITestA : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{3F0B6D2E-1C55-4A8E-9E0A-6B1D2C3E4F5A}");
  [[nodiscard]] virtual HRESULT Reset() = 0;

 protected:
  ~ITestA() = default;
};
struct ITestB : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{3F0B6D2E-1C55-4A8E-9E0A-6B1D2C3E4F5B}");
  [[nodiscard]] virtual HRESULT Reset() = 0;

 protected:
  ~ITestB() = default;
};

using orx::HookKind;
using orx::In;
using orx::kCheckInitialized;
using orx::MemberKind;
using orx::MemberRow;
using orx::Out;
using orx::SimKind;

// clang-format off
inline constexpr MemberRow kRootPutLevel {.iid = kRootInterfaceId,  .interfaceName = "ITestRoot",  .memberName = "put_Level", .kind = MemberKind::Put, .params = {In<double>("val")},   .sim = SimKind::Cache,                  .command = "LEV %0.15lg",                        .hook = HookKind::Send};
inline constexpr MemberRow kRootGetLevel {.iid = kRootInterfaceId,  .interfaceName = "ITestRoot",  .memberName = "get_Level", .kind = MemberKind::Get, .params = {Out<double*>("val")}, .sim = SimKind::Cache, .simDefault = 1, .command = "LEV?",            .response = "%lf", .hook = HookKind::Query};
inline constexpr MemberRow kInputPutLevel{.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Level", .kind = MemberKind::Put, .params = {In<double>("val")},   .sim = SimKind::Cache,                  .command = "INP:LEV %0.15lg",                    .hook = HookKind::Send};
inline constexpr MemberRow kInputGetLevel{.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Level", .kind = MemberKind::Get, .params = {Out<double*>("val")}, .sim = SimKind::Cache, .simDefault = 1, .command = "INP:LEV?",        .response = "%lf", .hook = HookKind::Query};
inline constexpr MemberRow kTestAReset   {.iid = ITestA::kIid,      .interfaceName = "ITestA",     .memberName = "Reset",                                                                                                       .command = "A:RES",                              .hook = HookKind::Send};
inline constexpr MemberRow kTestBReset   {.iid = ITestB::kIid,      .interfaceName = "ITestB",     .memberName = "Reset"};
// clang-format on

template <class T>
class CFaceTestA : public orx::CFace<T, ITestA> {
 public:
  [[nodiscard]] HRESULT Reset() override { return orx::RunMember<kTestAReset>(this->Self()); }
};
template <class T>
class CFaceTestB : public orx::CFace<T, ITestB> {
 public:
  [[nodiscard]] HRESULT Reset() override {
    return orx::RunMember<kTestBReset, &T::TestB_Reset>(this->Self());
  }
};

class TestDriver : public _Driver<TestDriver, ITestRoot> {
 public:
  // --- The root class's part ---
  IIoSession* GetIoSession() override { return wireSession ? wireSession : &session; }
  const std::string& GetClassName() override {
    static const std::string name = "TorvaneOrx4n";
    return name;
  }
  const CRepCapInfo* const* GetRepCapTable() override {
    static const CRepCapInfo* const table[] = {nullptr};
    return table;
  }
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
  HRESULT OnFinalConstruct() override { return nextFinalConstructResult; }
  void OnFinalRelease() override { ++finalReleases; }
  HRESULT PollInstrumentStatus() override { return S_OK; }

  // --- What initialisation and configuration set, for tests ---
  void SetInitialized(bool on) { m_initialized = on; }
  void SetModel(std::string model) { m_instrumentModel = std::move(model); }
  void SetSimulate(bool on) { m_flags.simulate = on; }
  void SetRangeCheck(bool on) { m_flags.rangeCheck = on; }
  void SetSavedSimulate(bool on) { m_savedFlags.simulate = on; }
  void SetRecordCoercions(bool on) { m_flags.recordCoercions = on; }
  void SetFirmware(std::string manufacturer, std::string firmware) {
    m_instrumentManufacturer = std::move(manufacturer);
    m_firmwareRevision = std::move(firmware);
  }
  auto& InitOptions() { return m_initOptions; }
  auto& DriverSetupOptions() { return m_driverSetupOptions; }
  auto& InitialSettings() { return m_initialSettings; }
  auto& VirtualNames() { return m_virtualNames; }
  auto& PhysicalNames() { return m_physicalNames; }
  auto& QualifiedNames() { return m_qualifiedNames; }

  // --- Members run by the method body ---

  // A put sent through DefaultSendHook, or stored while simulating.
  [[nodiscard]] HRESULT put_Level(double value) { return orx::RunMember<kRootPutLevel>(*this, value); }
  // A get answered through DefaultQueryHook, or from the cache while simulating.
  [[nodiscard]] HRESULT get_Level(double* value) { return orx::RunMember<kRootGetLevel>(*this, value); }

  FakeIoSession session;
  // When set, the session the nodes reach instead of `session`: a real
  // CIoSession (SessionRig), for tests that assert the bytes on the wire.
  IIoSession* wireSession = nullptr;
  // What OnFinalConstruct of the next object returns; counts OnFinalRelease of all.
  static inline HRESULT nextFinalConstructResult = S_OK;
  static inline int finalReleases = 0;
};

class TestInput : public _RepCap<TestInput, ITestInput, CFaceTestA<TestInput>, CFaceTestB<TestInput>> {
 public:
  const std::string& GetClassName() override {
    static const std::string name = "TorvaneOrx4nInput";
    return name;
  }
  const CRepCapInfo* const* GetRepCapTable() override {
    static const CRepCapInfo* const table[] = {nullptr};
    return table;
  }
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }

  [[nodiscard]] HRESULT put_Level(double value) { return orx::RunMember<kInputPutLevel>(*this, value); }
  [[nodiscard]] HRESULT get_Level(double* value) { return orx::RunMember<kInputGetLevel>(*this, value); }

  // The own hook of ITestB::Reset.
  [[nodiscard]] HRESULT TestB_Reset() {
    ++testBResets;
    return S_OK;
  }
  int testBResets = 0;
};

// Owns one reference on a new object of class T.
template <class T, class Face>
com::ComPtr<Face> Create(T** object) {
  com::ComPtr<Face> face;
  EXPECT_EQ(com::CreateInstance<T>(face.ReleaseAndGetAddressOf()), S_OK);
  *object = static_cast<T*>(face.Get());
  return face;
}

// A driver and its input, linked as the tree build links them, with one
// client reference on each.
struct TestTree {
  TestTree() {
    rootRef = Create<TestDriver, ITestRoot>(&driver);
    inputRef = Create<TestInput, ITestInput>(&input);
    driver->SetRoot(driver);
    input->AddRef();  // the collection's reference
    input->SetName("Input1");
    input->SetIndex(0);
    input->SetRoot(driver->GetRootLink());
    input->SetParent(driver);
    driver->StoreChildren("TorvaneOrx4nInput", {input});
  }
  // Undoes the links as the release walk of Close does, under the driver's
  // lifetime lock as Close holds it.
  void Release() {
    std::lock_guard lifetime(driver->GetLifetimeLock());
    for (CNode* child : driver->TakeChildren("TorvaneOrx4nInput")) {
      child->SetRoot(nullptr);
      child->SetParent(nullptr);
      child->Release();
    }
    driver->SetRoot(nullptr);
    driver->SetParent(nullptr);
  }
  ~TestTree() { Release(); }

  TestDriver* driver = nullptr;
  TestInput* input = nullptr;
  com::ComPtr<ITestRoot> rootRef;
  com::ComPtr<ITestInput> inputRef;
};

// The thread's error information, taken from it.
struct ErrorRecord {
  bool present = false;
  GUID iid = GUID_NULL;
  std::string source;
  std::string description;
  std::string helpFile;
  DWORD helpContext = 0;
};

inline ErrorRecord TakeError() {
  ErrorRecord record;
  com::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) != S_OK || !info) return record;
  record.present = true;
  (void)info->GetGUID(&record.iid);
  com::Bstr text;
  if (SUCCEEDED(info->GetSource(text.ReleaseAndGetAddressOf()))) record.source = text.ToUtf8();
  if (SUCCEEDED(info->GetDescription(text.ReleaseAndGetAddressOf()))) record.description = text.ToUtf8();
  if (SUCCEEDED(info->GetHelpFile(text.ReleaseAndGetAddressOf()))) record.helpFile = text.ToUtf8();
  (void)info->GetHelpContext(&record.helpContext);
  return record;
}

// Sets error information with a description, as a failing VISA call would.
inline void SetThreadErrorDescription(const std::u16string& description) {
  com::ErrorFields fields;
  fields.description = description;
  ASSERT_EQ(com::SetThreadError(fields), S_OK);
}

}  // namespace orxtest
