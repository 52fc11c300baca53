/*
 * Implements the out-of-line parts of CNode and its two stacks: popping and peeking the command
 * and response-format stacks, setting the root and parent links with their reference counts, the
 * model tests, the error reports and the child collections. A link changes under the link lock,
 * but the reference on its old target is given back only after that lock is dropped, since the
 * link lock is never held while releasing. Every error report goes through WithReporter, which
 * uses the driver's reporter when the node reaches one and otherwise makes its own. Model tests
 * answer false before initialisation and compare names exactly against the shared model table.
 */
#include "framework/node/Node.h"

#include "framework/enums/EnumConverter.h"
#include "framework/error/ErrorReporter.h"
#include "framework/error/MessageTable.h"
#include "framework/node/Driver.h"
#include "framework/node/DriverClass.h"
#include "framework/node/ModelTable.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/os/AtLoad.h"

namespace {

// One empty string for the process, so the Head methods can return a reference when a stack is
// empty.
const std::string& EmptyString() {
  return os::AtLoad<std::string>::Get();
}

}  // namespace

// --- CStringStack ---

std::string CStringStack::Pop() {
  // An empty stack throws E_FAIL here, whereas PopNoThrow would do nothing.
  if (m_items.Empty()) orx::ThrowHResult(E_FAIL);
  // Moved out before the shrink, because Shrink only lowers the size and may free the item's
  // buffer.
  std::string head = std::move(m_items.Head().text);
  PopNoThrow();
  return head;
}

const std::string& CStringStack::Head() const noexcept {
  return m_items.Empty() ? EmptyString() : m_items.Head().text;
}

// --- CResponseFormatStack ---

std::string CResponseFormatStack::Pop() {
  if (m_items.Empty()) orx::ThrowHResult(E_FAIL);
  Item& head = m_items.Head();
  // A parsed item's text lives in the parsed form, which the stack only lends, so it is copied; a
  // plain text is moved out.
  std::string text = head.parsed ? head.parsed->Text() : std::move(head.text);
  PopNoThrow();
  return text;
}

const std::string& CResponseFormatStack::Head() const noexcept {
  if (m_items.Empty()) return EmptyString();
  const Item& head = m_items.Head();
  return head.parsed ? head.parsed->Text() : head.text;
}

// --- CNode: lifecycle and links ---

CNode::~CNode() = default;

void CNode::FinalRelease() {
  // The parent test keeps the root, whose root link is itself and whose parent link is empty, out
  // of the root reset.
  if (m_root && m_parent) SetRoot(nullptr);
  if (m_parent) SetParent(nullptr);
}

void CNode::SetRoot(CNode* node) {
  CNode* release = nullptr;
  {
    std::lock_guard lock(m_linkLock);
    // Setting the current link returns before any count changes, so a repeated call adds no second
    // reference.
    if (node == m_root) return;
    // A self link holds no reference, so nothing is given back when it changes.
    if (m_root && m_root != this) release = m_root;
    m_root = node;
    if (node && node != this) {
      node->AddRef();
      node->m_linksIn.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // Released only after the link lock is dropped, since a release can end the old root's life.
  if (release) {
    release->m_linksIn.fetch_sub(1, std::memory_order_relaxed);
    release->Release();
  }
}

void CNode::SetParent(CNode* node) {
  CNode* release = nullptr;
  {
    std::lock_guard lock(m_linkLock);
    if (node == m_parent) return;
    // No self test here: any old parent is released and any new one referenced.
    release = m_parent;
    m_parent = node;
    if (node) {
      node->AddRef();
      node->m_linksIn.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (release) {
    release->m_linksIn.fetch_sub(1, std::memory_order_relaxed);
    release->Release();
  }
}

bool CNode::IsRoot() {
  return m_root == this;
}

com::ComPtr<CNode> CNode::GetRootReference() const {
  std::lock_guard lock(m_linkLock);
  return com::ComPtr<CNode>(m_root);
}

CDriver* CNode::TryLockRoot() {
  std::lock_guard links(m_linkLock);
  CDriver* driver = m_root ? m_root->AsDriver() : nullptr;
  // The call lock is only tried, never waited for, under the link lock, so no thread stalls on a
  // link while another runs a call.
  if (!driver || !driver->GetCallLock().try_lock()) return nullptr;
  // Added while the link's own reference still keeps the driver alive; the caller gives it back
  // with ReleaseCallReference.
  driver->AddRef();
  return driver;
}

// --- Model tests ---

bool CNode::IsModelSupportedImpl() {
  // Before initialisation the answer is false without consulting the table.
  if (!IsInitialized()) return false;
  return GetModelTable().HasModel(GetInstrumentModel());
}

bool CNode::IsModelInSeriesImpl(const std::string& series) {
  if (!IsInitialized()) return false;
  return ModelIsInSeries(GetInstrumentModel(), series);
}

bool CNode::IsModelImpl(const std::string& model) {
  if (!IsInitialized()) return false;
  return GetInstrumentModel() == model;
}

bool CNode::ModelIsInSeriesImpl(const std::string& model, const std::string& series) {
  return GetModelTable().IsInSeries(model, series);
}

HRESULT CNode::GetAdditionalPhysicalNames(const std::string&, std::vector<std::string>&) {
  return S_OK;
}

// --- Error reports ---

template <class F>
HRESULT CNode::WithReporter(F report) {
  if (IErrorReporter* reporter = GetErrorReporter()) return report(*reporter);
  // Without a driver, a reporter made for this report alone raises the error.
  CTorvaneOrx4nErrorReporter own(CLSID_TorvaneOrx4n, nullptr);
  return report(own);
}

HRESULT CNode::ReportError(int32_t messageId, std::initializer_list<const char*> insertions) {
  // The span views the initializer list's array, which lives until this full call ends, so the
  // reporter reads it in place.
  const std::span<const char* const> list(insertions.begin(), insertions.size());
  return WithReporter([&](IErrorReporter& r) { return r.ReportV(messageId, list); });
}

HRESULT CNode::ReportErrorWithInfo(int32_t messageId, const char* extra,
                                   std::initializer_list<const char*> insertions) {
  const std::span<const char* const> list(insertions.begin(), insertions.size());
  return WithReporter(
      [&](IErrorReporter& r) { return r.ReportWithInfoV(messageId, extra ? extra : "", list); });
}

HRESULT CNode::ReportInvalidBool(const char* method, const char* parameter, bool value) {
  return WithReporter(
      [&](IErrorReporter& r) { return r.ReportInvalidLong(method, parameter, value ? 1 : 0, "%d", ""); });
}

HRESULT CNode::ReportInvalidShort(const char* method, const char* parameter, int16_t value) {
  return WithReporter(
      [&](IErrorReporter& r) { return r.ReportInvalidLong(method, parameter, value, "%d", ""); });
}

HRESULT CNode::ReportInvalidLong(const char* method, const char* parameter, int32_t value) {
  return WithReporter(
      [&](IErrorReporter& r) { return r.ReportInvalidLong(method, parameter, value, "%d", ""); });
}

HRESULT CNode::ReportInvalidFloat(const char* method, const char* parameter, float value) {
  return WithReporter([&](IErrorReporter& r) {
    // Widened before printing with %.15g, so 0.1f shows as 0.100000001490116.
    return r.ReportInvalidDouble(method, parameter, static_cast<double>(value), "%.15g", "");
  });
}

HRESULT CNode::ReportInvalidDouble(const char* method, const char* parameter, double value) {
  return WithReporter(
      [&](IErrorReporter& r) { return r.ReportInvalidDouble(method, parameter, value, "%.15g", ""); });
}

HRESULT CNode::ReportInvalidString(const char* method, const char* parameter, const char* value) {
  return WithReporter(
      [&](IErrorReporter& r) { return r.ReportInvalidValue(method, parameter, value ? value : "", ""); });
}

HRESULT CNode::ReportInvalidBstr(const char* method, const char* parameter, BSTR value) {
  const std::string text = com::Utf8FromBstr(value);
  return ReportInvalidString(method, parameter, text.c_str());
}

HRESULT CNode::ReportHResult(HRESULT hr, const std::string& text) {
  return WithReporter([&](IErrorReporter& r) { return r.ReportHResult(hr, text); });
}

HRESULT CNode::ReportIoError() {
  // Taking the description also clears it from the thread; it becomes the report's extra line.
  const std::string extra = com::TakeErrorDescription();
  return WithReporter([&](IErrorReporter& r) { return r.ReportIoError(extra); });
}

HRESULT CNode::ReportIoTimeout() {
  const std::string extra = com::TakeErrorDescription();
  return WithReporter([&](IErrorReporter& r) { return r.ReportIoTimeout(extra); });
}

// --- Cache, enum replies and children ---

void CNode::InvalidateCache() noexcept {
  // Entries stay in the map, only marked invalid, so each key stays bound to its type; ClearCache
  // drops them instead.
  for (auto& [key, entry] : m_cache) entry->Invalidate();
}

bool CNode::ParseBoolResponse(const std::string& response, VARIANT_BOOL* value) {
  const CCallContext* context = GetCallContext();
  // The key of the property now executing selects the keyword table; with no call context the
  // empty key is used.
  const std::string& key = context ? context->GetKey() : EmptyString();
  CEnumCommandConverter<short>* converter = GetEnumCommandConverter<short>(key);
  if (!converter) return false;
  return converter->LookupValue(GetInstrumentModel(), response, value);
}

void CNode::StoreChildren(const std::string& className, std::vector<CNode*> children) {
  // The old entry's references are given back only after the new children are stored.
  std::vector<CNode*> replaced = TakeChildren(className);
  m_children[className] = std::move(children);
  for (CNode* child : replaced)
    if (child) child->Release();
}

std::vector<CNode*> CNode::TakeChildren(const std::string& className) {
  std::vector<CNode*> taken;
  auto it = m_children.find(className);
  // An absent class name gives an empty vector.
  if (it == m_children.end()) return taken;
  taken = std::move(it->second);
  // Erasing the entry, rather than leaving an empty vector, removes the class from
  // GetChildCollections.
  m_children.erase(it);
  return taken;
}
