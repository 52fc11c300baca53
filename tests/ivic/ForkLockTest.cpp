// A client's session lock (tvorx4n_LockSession) across fork(): in the child
// only the forking thread is left. A lock that another thread of the parent
// held, and the parent's threads that waited for it, are gone there; a lock
// that the forking thread held is still its own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "DriverSessionFixture.h"
#include "platform/ivi/IviSession.h"
#include "support/ForkedChild.h"
#include "support/WaitUntil.h"

namespace {

using orxtest::ChildSteps;

class ForkLock : public ivictest::DriverSession {};

// A thread of the parent that takes the session's lock and keeps it until
// told to give it back.
class Holder {
 public:
  explicit Holder(ViSession vi)
      : m_thread([this, vi] {
          const ViStatus locked = tvorx4n_LockSession(vi, nullptr);
          std::unique_lock lock(m_mutex);
          m_locked = locked;
          m_changed.notify_all();
          m_changed.wait(lock, [&] { return m_released; });
          lock.unlock();
          if (locked == VI_SUCCESS) m_unlocked = tvorx4n_UnlockSession(vi, nullptr);
        }) {}
  ~Holder() { (void)Unlocked(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // What the thread's lock returned, once it returned.
  ViStatus Locked() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_locked != kNotYet; });
    return m_locked;
  }
  // Lets the thread give the lock back; what its unlock returned.
  ViStatus Unlocked() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    return m_unlocked;
  }

 private:
  static constexpr ViStatus kNotYet = 1;  // no call of the library returns it here
  std::mutex m_mutex;
  std::condition_variable m_changed;
  ViStatus m_locked = kNotYet;
  bool m_released = false;
  ViStatus m_unlocked = kNotYet;
  std::thread m_thread;
};

// The parent holds the session's lock at the fork, in a thread of its own or
// in the forking thread, while another thread of the parent waits for it.
// The child's calls on the session it inherited go through one after
// another (nothing of the parent's threads is left to hand the lock to), and
// its unlocks give back exactly what the forking thread held. The parent's
// threads then go on as before.
TEST_F(ForkLock, AChildHoldsWhatTheForkingThreadHeldAndNothingElse) {
  struct Case {
    const char* name;
    bool forkingThreadHolds;
  };
  const Case cases[] = {
      {"a thread of the parent holds the lock", false},
      {"the forking thread holds the lock", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ViSession vi = OpenOnSimulator();
    ASSERT_NE(vi, VI_NULL);
    // Calls that time out only on a hang: a late reply on a loaded machine is not what this is about.
    ASSERT_EQ(tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, 120000), VI_SUCCESS);
    std::optional<Holder> holder;
    if (c.forkingThreadHolds) {
      ASSERT_EQ(tvorx4n_LockSession(vi, nullptr), VI_SUCCESS);
    } else {
      holder.emplace(vi);
      ASSERT_EQ(holder->Locked(), VI_SUCCESS);
    }
    ViStatus waited = -1;
    std::thread waiter([&] {
      waited = tvorx4n_LockSession(vi, nullptr);
      if (waited == VI_SUCCESS) waited = tvorx4n_UnlockSession(vi, nullptr);
    });
    EXPECT_TRUE(orxtest::WaitUntil([&] { return ivi::WaitingThreadCount(vi) == 1; }));

    const auto child = [&](ChildSteps& steps) {
      ViReal64 value = 0;
      const auto measure = [&] {
        value = 0;
        return tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value) == VI_SUCCESS && value == 12.0;
      };
      if (c.forkingThreadHolds) {
        steps.Reach("a measure under the forking thread's lock");
        if (!measure()) return 1;
        steps.Reach("the forking thread's unlock");
        if (tvorx4n_UnlockSession(vi, nullptr) != VI_SUCCESS) return 2;
      }
      steps.Reach("the first measure");
      if (!measure()) return 3;
      steps.Reach("the second measure");
      if (!measure()) return 4;
      steps.Reach("a lock of the child's");
      if (tvorx4n_LockSession(vi, nullptr) != VI_SUCCESS) return 5;
      steps.Reach("the unlock of the child's lock");
      if (tvorx4n_UnlockSession(vi, nullptr) != VI_SUCCESS) return 6;
      steps.Reach("an unlock with no lock held");
      if (tvorx4n_UnlockSession(vi, nullptr) != kIviSessionNotLocked) return 7;
      return 0;
    };
    EXPECT_EQ(orxtest::RunForkedChild(child), "ended with 0");

    if (c.forkingThreadHolds) {
      EXPECT_EQ(tvorx4n_UnlockSession(vi, nullptr), VI_SUCCESS);
    } else {
      EXPECT_EQ(holder->Unlocked(), VI_SUCCESS);
    }
    waiter.join();
    EXPECT_EQ(waited, VI_SUCCESS);
    ViReal64 value = 0;
    EXPECT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value), VI_SUCCESS);
    EXPECT_EQ(value, 12.0);
    holder.reset();
    EXPECT_EQ(Close(vi), VI_SUCCESS);
  }
}

}  // namespace
