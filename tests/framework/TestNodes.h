// Test node classes: a root driver and an input built on the framework's
// COM object layers, a fake I/O session behind the root, and method bodies
// written the way the driver's generated bodies are.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/CallScope.h"
#include "framework/DefaultHooks.h"
#include "framework/Enums.h"
#include "framework/MessageTable.h"
#include "framework/NodeObject.h"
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

class TestDriver : public _Driver<TestDriver, ITestRoot> {
 public:
  // --- The root class's part ---
  IIoSession* GetIoSession() override { return &session; }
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

  // --- Method bodies in the generated pattern ---

  // A put sent through DefaultSendHook, or stored while simulating.
  HRESULT put_Level(double value) {
    static const CCallContext context(kRootInterfaceId, "ITestRoot", "put_Level");
    return PutBody(*this, context, value, "LEV " + std::to_string(static_cast<int>(value)));
  }

  // A get answered through DefaultQueryHook, or from the cache while simulating.
  HRESULT get_Level(double* value) {
    static const CCallContext context(kRootInterfaceId, "ITestRoot", "get_Level");
    return GetBody(*this, context, value, "LEV?", "%lf");
  }

  template <class Node>
  static HRESULT PutBody(Node& node, const CCallContext& context, double value, std::string command) {
    try {
      CCallScope call(node, context);
      if (!call.IsInitialized()) return call.ReportNotInitialized();
      if (node.GetSimulate()) {
        node.template GetCacheEntry<double>(context.GetKey())->Store(value);
        return S_OK;
      }
      CCommandScope pushed(node, std::move(command));
      return DefaultSendHook(node, value);
    } catch (...) {
      return orx::HResultFromCurrentException();
    }
  }

  template <class Node>
  static HRESULT GetBody(Node& node, const CCallContext& context, double* value, std::string query,
                         std::string format) {
    try {
      CCallScope call(node, context);
      if (!call.IsInitialized()) return call.ReportNotInitialized();
      if (!value) return node.ReportError(orx::kMsgNullPointer, {context.GetMethodName().c_str(), "val"});
      *value = 0;
      if (node.GetSimulate()) {
        if (!node.template GetCacheEntry<double>(context.GetKey())->GetValue(value)) *value = 1.0;
        return S_OK;
      }
      CCommandScope pushedQuery(node, std::move(query));
      CResponseFormatScope pushedFormat(node, std::move(format));
      return DefaultQueryHook(node, value);
    } catch (...) {
      return orx::HResultFromCurrentException();
    }
  }

  FakeIoSession session;
  // What OnFinalConstruct of the next object returns; counts OnFinalRelease of all.
  static inline HRESULT nextFinalConstructResult = S_OK;
  static inline int finalReleases = 0;
};

class TestInput : public _RepCap<TestInput, ITestInput> {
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

  HRESULT put_Level(double value) {
    static const CCallContext context(kInputInterfaceId, "ITestInput", "put_Level");
    return TestDriver::PutBody(*this, context, value, "INP:LEV " + std::to_string(static_cast<int>(value)));
  }
  HRESULT get_Level(double* value) {
    static const CCallContext context(kInputInterfaceId, "ITestInput", "get_Level");
    return TestDriver::GetBody(*this, context, value, "INP:LEV?", "%lf");
  }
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
  // Undoes the links as the release walk of Close does.
  void Release() {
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
