/*
 * Implements CRepCap's driver-facing queries by passing each one to the root driver reached
 * through the root link, and builds the instance's dotted full name. While the node is out of a
 * tree, every query answers a fixed default instead of reaching a driver. The full name depends on
 * the parent chain and on the driver's virtual-name mapping, so it is kept only once the node is
 * in a tree.
 */
#include "framework/node/RepCap.h"

#include "platform/com/Variant.h"

// The root link node is asked for its own root, so the answer is the driver that node resolves to.
// When the link is unset, the answer is null.
CDriver* CRepCap::GetRoot() {
  CNode* root = GetRootLink();
  return root ? root->GetRoot() : nullptr;
}

// Each forwarding operation answers the driver's value while the node is in
// a tree and its default otherwise. In a tree is GetRootLink() != nullptr
// (IsInitialized), and GetDriver is GetRoot, both final: one look at the link.
#define ORX_FORWARD(call, fallback)                       \
  do {                                                    \
    if (CDriver* driver = GetRoot()) return driver->call; \
    return fallback;                                      \
  } while (false)

CTraceLog* CRepCap::GetTraceLog() {
  ORX_FORWARD(GetTraceLog(), nullptr);
}
IIoSession* CRepCap::GetIoSession() {
  ORX_FORWARD(GetIoSession(), nullptr);
}
IErrorReporter* CRepCap::GetErrorReporter() {
  ORX_FORWARD(GetErrorReporter(), nullptr);
}
CCoercionRecords* CRepCap::GetStateRecord() {
  ORX_FORWARD(GetStateRecord(), nullptr);
}
std::string CRepCap::GetInstrumentModel() {
  ORX_FORWARD(GetInstrumentModel(), std::string());
}
std::string CRepCap::GetResourceDescriptor() {
  ORX_FORWARD(GetResourceDescriptor(), std::string());
}
std::string CRepCap::GetInitOption(const std::string& name) {
  ORX_FORWARD(GetInitOption(name), std::string());
}
std::string CRepCap::GetDriverSetupOption(const std::string& name) {
  ORX_FORWARD(GetDriverSetupOption(name), std::string());
}
bool CRepCap::GetInitialSettingBool(const std::string& name, bool* out) {
  ORX_FORWARD(GetInitialSettingBool(name, out), false);
}
bool CRepCap::GetInitialSettingDouble(const std::string& name, double* out) {
  ORX_FORWARD(GetInitialSettingDouble(name, out), false);
}
bool CRepCap::GetInitialSettingLong(const std::string& name, int32_t* out) {
  ORX_FORWARD(GetInitialSettingLong(name, out), false);
}
bool CRepCap::GetInitialSettingString(const std::string& name, std::string* out) {
  ORX_FORWARD(GetInitialSettingString(name, out), false);
}
bool CRepCap::GetInitialSetting(const std::string& name, VARIANT* out) {
  ORX_FORWARD(GetInitialSetting(name, out), false);
}
std::string CRepCap::GetPhysicalName(const std::string& name) {
  ORX_FORWARD(GetPhysicalName(name), std::string());
}
std::string CRepCap::GetVirtualName(const std::string& name) {
  ORX_FORWARD(GetVirtualName(name), std::string());
}
std::string CRepCap::GetQualifiedName(const std::string& repCapName, const std::string& instanceName) {
  ORX_FORWARD(GetQualifiedName(repCapName, instanceName), std::string());
}
bool CRepCap::GetCache() {
  ORX_FORWARD(GetCache(), false);
}
bool CRepCap::GetInterchangeCheck() {
  ORX_FORWARD(GetInterchangeCheck(), false);
}
bool CRepCap::GetQueryInstrumentStatus() {
  ORX_FORWARD(GetQueryInstrumentStatus(), false);
}
bool CRepCap::GetRangeCheck() {
  ORX_FORWARD(GetRangeCheck(), false);
}
bool CRepCap::GetRecordCoercions() {
  ORX_FORWARD(GetRecordCoercions(), false);
}
bool CRepCap::GetSimulate() {
  ORX_FORWARD(GetSimulate(), false);
}
// A detached instance answers S_OK, so polling it never reports an instrument error.
HRESULT CRepCap::PollInstrumentStatus() {
  ORX_FORWARD(PollInstrumentStatus(), S_OK);
}
const CCallContext* CRepCap::GetCallContext() {
  ORX_FORWARD(GetCallContext(), nullptr);
}

#undef ORX_FORWARD

std::string CRepCap::GetFullName() {
  // An empty cache means the name has not yet been built inside a tree; m_fullName is set only
  // below.
  if (!m_fullName.empty()) return m_fullName;
  std::string prefix;
  // The parent's name is built the same way and recursively, so with a parent "Drv" this gives
  // "Drv.TorvaneOrx4nInput[Input1]".
  if (CNode* parent = GetParentLink()) prefix = parent->GetFullName();
  if (!prefix.empty()) prefix += '.';
  // Out of a tree, GetVirtualName answers "", so the result ends in "[]".
  std::string fullName = prefix + GetClassName() + "[" + GetVirtualName(m_name) + "]";
  // A name built out of a tree is not kept, so a later call inside a tree can replace it. Once
  // kept, the name no longer follows SetName or a change of parent.
  if (IsInitialized()) m_fullName = fullName;
  return fullName;
}
