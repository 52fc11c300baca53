// CRepCap: the base of every repeated-capability instance (a load input).
//
// An instance has a name ("Input1"), its 0-based index in its collection and
// a full name. It has no driver-wide state of its own: while it is in a tree
// it asks its root for the flags, the configuration, the call context, the
// I/O session and the reporter; out of a tree (before the tree is built, or
// after Close released it) it answers with defaults: false, "", null, S_OK.
#pragma once

#include <cstdint>
#include <string>

#include "framework/node/Driver.h"
#include "framework/node/Node.h"
#include "platform/os/HotPath.h"

class CRepCap : public CNode {
 public:
  const std::string& GetName() const noexcept { return m_name; }
  void SetName(std::string name) { m_name = std::move(name); }
  int32_t GetIndex() const noexcept { return m_index; }
  void SetIndex(int32_t index) noexcept { m_index = index; }

  // The root of the node in the root link; null out of a tree. Final, as the
  // forwarding operations below ask the root link alone.
  CDriver* GetRoot() final;
  ORX_HOT_PATH CDriver* GetDriver() final { return GetRoot(); }
  CRepCap* AsRepCap() noexcept final { return this; }
  // True while the node is in a tree (its root link is set).
  ORX_HOT_PATH bool IsInitialized() final { return GetRootLink() != nullptr; }

  CTraceLog* GetTraceLog() override;
  ORX_HOT_PATH IIoSession* GetIoSession() override;
  IErrorReporter* GetErrorReporter() override;
  CCoercionRecords* GetStateRecord() override;
  std::string GetInstrumentModel() override;
  std::string GetResourceDescriptor() override;
  std::string GetInitOption(const std::string& name) override;
  std::string GetDriverSetupOption(const std::string& name) override;
  bool GetInitialSettingBool(const std::string& name, bool* out) override;
  bool GetInitialSettingDouble(const std::string& name, double* out) override;
  bool GetInitialSettingLong(const std::string& name, int32_t* out) override;
  bool GetInitialSettingString(const std::string& name, std::string* out) override;
  bool GetInitialSetting(const std::string& name, VARIANT* out) override;
  std::string GetPhysicalName(const std::string& name) override;
  std::string GetVirtualName(const std::string& name) override;
  std::string GetQualifiedName(const std::string& repCapName, const std::string& instanceName) override;
  bool GetCache() override;
  bool GetInterchangeCheck() override;
  bool GetQueryInstrumentStatus() override;
  bool GetRangeCheck() override;
  bool GetRecordCoercions() override;
  bool GetSimulate() override;
  [[nodiscard]] HRESULT PollInstrumentStatus() override;
  const CCallContext* GetCallContext() override;

  // The parent's full name and "." (when not empty), the class name, and the
  // virtual name of the instance in square brackets: "TorvaneOrx4nInput[Input1]".
  // Built once the node is in a tree, then kept.
  std::string GetFullName() override;

 private:
  std::string m_name;
  int32_t m_index = 0;
  std::string m_fullName;
};
