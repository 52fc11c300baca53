// The driver's end of life when its clients let go without Close.
#include <mutex>

#include "framework/member/CallScope.h"
#include "framework/node/Driver.h"

namespace {

// What the tree below node holds: references on driver (root and parent
// links of every node below node), and whether some node below node is held
// by more than its collection and its own children's links.
struct TreeHolds {
  ULONG driverLinks = 0;
  bool nodeHeldOutside = false;
};

void Walk(CNode& node, CDriver& driver, TreeHolds& holds) {
  for (const auto& [className, children] : node.GetChildCollections()) {
    for (CNode* child : children) {
      if (!child) continue;
      holds.driverLinks += (child->GetRootLink() == &driver) + (child->GetParentLink() == &driver);
      ULONG linksOnChild = 0;
      for (const auto& [grandName, grandChildren] : child->GetChildCollections())
        for (CNode* grandChild : grandChildren)
          if (grandChild) linksOnChild += (grandChild->GetParentLink() == child);
      if (child->GetReferenceCount() > 1 + linksOnChild) holds.nodeHeldOutside = true;
      Walk(*child, driver, holds);
    }
  }
}

}  // namespace

bool CDriver::IsHeldOnlyByTree(ULONG references) noexcept {
  if (!m_initialized) return false;
  // The tree's links on the driver are some of all the links on it: with
  // more references than those, something outside the tree holds it, and the
  // walk (which every release of a client's reference would pay) is not needed.
  if (references > GetLinksIn()) return false;
  TreeHolds holds;
  Walk(*this, *this, holds);
  return references == holds.driverLinks && !holds.nodeHeldOutside;
}

void CDriver::CloseUnheld() noexcept {
  try {
    std::lock_guard lock(GetCallLock());
    if (m_initialized) (void)CallClose();
  } catch (...) {
    // Nothing is left to report to: no client holds the driver.
  }
}
