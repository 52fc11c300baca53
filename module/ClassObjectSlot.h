// The module's class objects: one per creatable class, made on first request
// and kept for the life of the process (the slots are never destroyed).
#pragma once

#include <mutex>

#include "platform/com/ClassFactory.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/os/Fork.h"

namespace orx {

// Makes a new object of a class: as IClassFactory::CreateInstance, with the
// outer unknown (may be null), the interface asked for and the out pointer.
using CreatorFunction = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// Holds the class object of one class. The slot's own reference does not
// keep the module loaded; each reference a client holds on the class object
// does (DllCanUnloadNow answers S_FALSE meanwhile), as does LockServer(TRUE).
class ClassObjectSlot {
 public:
  ClassObjectSlot() = default;
  ClassObjectSlot(const ClassObjectSlot&) = delete;
  ClassObjectSlot& operator=(const ClassObjectSlot&) = delete;
  ~ClassObjectSlot();

  // The class object for creator as riid; made on the first call, under the
  // slot's lock. A later call with another creator still gets the first one.
  [[nodiscard]] HRESULT Get(CreatorFunction creator, REFIID riid, void** ppv) noexcept;

  // The table's lock, which a fork takes (os::RegisterTableLock).
  os::TableLock<std::mutex>& Lock() noexcept { return m_lock; }

 private:
  os::TableLock<std::mutex> m_lock;
  IClassFactory* m_factory = nullptr;
};

}  // namespace orx
