// The threads of a test, joined before the test can leave. A failed ASSERT
// returns from the test's body, and a std::thread still joinable then ends the
// whole executable ("terminate called without an active exception") before
// the failure is shown. Declare the threads after everything they use, so that
// they go first, and give them what makes them end early (a flag set, a lock
// given back, a session disposed, an instrument's held reply let go): when the
// test leaves without having joined them, the destructor does that, then joins.
// A test that lets them end itself calls Join() before it asserts on what they
// did.
//
// No join waits for good. A thread that has not ended ten seconds into Join()
// fails the test, and the threads are stopped as on an early leave; a thread
// still not ended ten seconds after it was stopped is waiting for something
// that never comes (a wake-up the code under test lost): the test fails, and
// the thread is left behind, detached, so that the executable goes on to show
// the failure instead of hanging. Such a thread must not touch what the test
// owns should it ever wake; the library under test keeps what it waits on
// alive for it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace orxtest {

class JoiningThreads {
 public:
  explicit JoiningThreads(std::function<void()> stop) : m_stop(std::move(stop)) {}
  ~JoiningThreads() {
    if (m_threads.empty()) return;
    m_stop();
    JoinOrLeave();
  }
  JoiningThreads(const JoiningThreads&) = delete;
  JoiningThreads& operator=(const JoiningThreads&) = delete;

  template <class Body>
  void Start(Body body) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_threads.push_back({std::thread([ended, body = std::move(body)]() mutable {
                           body();
                           *ended = true;
                         }),
                         ended});
  }
  // Waits for every thread started so far (see above).
  void Join() {
    if (!AllEndWithin(kWait)) {
      ADD_FAILURE() << Running() << " of " << m_threads.size()
                    << " threads still ran after ten seconds; stopping them";
      m_stop();
    }
    JoinOrLeave();
  }

 private:
  static constexpr std::chrono::seconds kWait{10};
  struct Started {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  std::size_t Running() const {
    std::size_t running = 0;
    for (const Started& started : m_threads) running += !*started.ended;
    return running;
  }
  bool AllEndWithin(std::chrono::seconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (Running() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void JoinOrLeave() {
    if (!AllEndWithin(kWait))
      ADD_FAILURE() << Running() << " of " << m_threads.size()
                    << " threads never ended, even when stopped: left behind";
    for (Started& started : m_threads) {
      if (*started.ended)
        started.thread.join();
      else
        started.thread.detach();
    }
    m_threads.clear();
  }

  std::function<void()> m_stop;
  std::vector<Started> m_threads;
};

}  // namespace orxtest
