// The walks over the node tree: build, initialise, close, reset and release.
//
// A node's children are visited collection by collection and, within a
// collection, by index (creation order). Every walk runs under the driver's
// call lock.
#include <string>
#include <vector>

#include "framework/error/HResultException.h"
#include "framework/node/Driver.h"
#include "framework/node/RepCap.h"

// Each step runs only if the previous one succeeded: the children are built, then the driver's own
// OnInitialize runs, then every descendant is initialised, so a failed build never reaches
// OnInitialize.
HRESULT CDriver::BuildNodeTree() {
  HRESULT hr = BuildSubtree(*this, this, nullptr);
  if (SUCCEEDED(hr)) hr = OnInitialize();
  if (SUCCEEDED(hr)) hr = InitializeNodeTree(*this);
  return hr;
}

// The node is linked and reset before any child exists. Collections are created in the order of
// the null-terminated descriptor table. Collections stored before a failing one stay on the node.
HRESULT CDriver::BuildSubtree(CNode& node, CNode* root, CNode* parent) {
  node.SetRoot(root);
  node.SetParent(parent);
  node.OnReset();
  HRESULT hr = S_OK;
  if (const CRepCapInfo* const* table = node.GetRepCapTable())
    for (; *table && SUCCEEDED(hr); ++table) hr = CreateRepCapInstances(node, **table);
  return hr;
}

// One instance is made per name: first the descriptor's names, which end at an empty string or a
// null pointer, then the node's additional names. For example, two listed names plus one extra
// give three instances with indices 0, 1 and 2. The collection is stored only when every instance
// succeeded; otherwise none is stored.
HRESULT CDriver::CreateRepCapInstances(CNode& node, const CRepCapInfo& descriptor) {
  std::vector<CNode*> made;
  HRESULT hr = S_OK;
  try {
    std::vector<std::string> names;
    if (descriptor.physicalNames)
      for (const std::string* name = descriptor.physicalNames(); name && !name->empty(); ++name)
        names.push_back(*name);
    std::vector<std::string> extra;
    hr = node.GetAdditionalPhysicalNames(descriptor.className, extra);
    // Returning here happens before any instance exists, so nothing needs releasing.
    if (FAILED(hr)) return hr;
    names.insert(names.end(), extra.begin(), extra.end());
    made.reserve(names.size());
    for (size_t i = 0; i < names.size() && SUCCEEDED(hr); ++i) {
      CNode* child = descriptor.factory ? descriptor.factory() : nullptr;
      if (!child) {
        hr = E_OUTOFMEMORY;
        break;
      }
      // The reference is taken before the push, so that the cleanup below, which releases each
      // entry of made once, balances it.
      child->AddRef();  // the collection's reference
      made.push_back(child);
      if (CRepCap* instance = child->AsRepCap()) {
        instance->SetName(names[i]);
        instance->SetIndex(static_cast<int32_t>(i));
      }
      hr = BuildSubtree(*child, node.GetRootLink(), &node);
    }
    if (SUCCEEDED(hr)) {
      node.StoreChildren(descriptor.className, std::move(made));
      return hr;
    }
  } catch (...) {
    hr = orx::HResultFromCurrentException();
  }
  // Instances made before the failure are unlinked and released.
  for (CNode* child : made) {
    (void)ReleaseNodeTree(*child);
    child->Release();
  }
  return hr;
}

// Runs pre-order: a child's OnInitialize runs before its own children's. The first failure stops
// the whole walk and leaves later nodes uninitialised.
HRESULT CDriver::InitializeNodeTree(CNode& node) {
  HRESULT hr = S_OK;
  for (const auto& [className, children] : node.GetChildCollections()) {
    for (CNode* child : children) {
      if (!child) continue;
      hr = child->OnInitialize();
      if (SUCCEEDED(hr)) hr = InitializeNodeTree(*child);
      if (FAILED(hr)) return hr;
    }
  }
  return hr;
}

// Runs post-order: descendants close before their parent's OnClose. The node passed in is not
// itself closed by this walk.
HRESULT CDriver::CloseNodeTree(CNode& node) {
  HRESULT hr = S_OK;
  for (const auto& [className, children] : node.GetChildCollections()) {
    for (CNode* child : children) {
      if (!child) continue;
      hr = CloseNodeTree(*child);
      if (SUCCEEDED(hr)) hr = child->OnClose();
      if (FAILED(hr)) return hr;
    }
  }
  return hr;
}

// Unlike the close walk, a parent resets before its children, and the walk never stops early.
void CDriver::ResetNodeTree(CNode& node) noexcept {
  node.OnReset();
  for (const auto& [className, children] : node.GetChildCollections())
    for (CNode* child : children)
      if (child) ResetNodeTree(*child);
}

// Each collection is taken off the node before its children are released. Every child's subtree is
// emptied before its own reference is dropped.
HRESULT CDriver::ReleaseNodeTree(CNode& node) noexcept {
  const auto releaseAll = [](std::vector<CNode*> children) {
    for (CNode* child : children) {
      if (!child) continue;
      (void)ReleaseNodeTree(*child);
      child->Release();
    }
  };
  // The descriptor table's order first, then anything stored under another name.
  if (const CRepCapInfo* const* table = node.GetRepCapTable())
    for (; *table; ++table) releaseAll(node.TakeChildren((*table)->className));
  // This loop ends only once TakeChildren has emptied the node's collections map.
  while (!node.GetChildCollections().empty())
    releaseAll(node.TakeChildren(node.GetChildCollections().begin()->first));
  node.SetRoot(nullptr);
  node.SetParent(nullptr);
  return S_OK;
}
