#include "platform/os/SlimMutex.h"

namespace os {

void SlimMutex::LockContended() noexcept {
  // The exchange both marks the lock contended and takes it when it was freed meanwhile.
  while (m_state.exchange(kContended, std::memory_order_acquire) != kFree)
    m_state.wait(kContended, std::memory_order_relaxed);
}

}  // namespace os
