/*
 * Keeps the module's lock count in one atomic and finds interfaces by a linear scan of a map.
 * IUnknown always answers with the first row, so every caller sees the same identity pointer.
 */
#include "platform/com/Object.h"

namespace com {
namespace {
std::atomic<ULONG> g_moduleLocks{0};
}  // namespace

ULONG ModuleLockCount() noexcept {
  return g_moduleLocks.load(std::memory_order_acquire);
}
void ModuleAddRef() noexcept {
  g_moduleLocks.fetch_add(1, std::memory_order_acq_rel);
}
void ModuleRelease() noexcept {
  g_moduleLocks.fetch_sub(1, std::memory_order_acq_rel);
}

void* FindInterface(std::span<const InterfaceEntry> map, void* object, REFIID riid) noexcept {
  if (map.empty()) return nullptr;
  if (riid == IID_IUnknown) return map.front().face(object);
  for (const InterfaceEntry& entry : map)
    if (*entry.iid == riid) return entry.face(object);
  return nullptr;
}

}  // namespace com
