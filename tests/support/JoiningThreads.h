// The threads of a test, joined before the test can leave. A failed ASSERT
// returns from the test's body, and a std::thread still joinable then ends the
// whole executable ("terminate called without an active exception") before
// the failure is shown. Declare the threads after everything they use, so that
// they go first, and give them what makes them end early (a flag set, a lock
// given back, a session disposed, an instrument's held reply let go): when the
// test leaves without having joined them, the destructor does that, then joins.
// A test that ends them itself calls Join() before it asserts on what they did.
#pragma once

#include <functional>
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
    Join();
  }
  JoiningThreads(const JoiningThreads&) = delete;
  JoiningThreads& operator=(const JoiningThreads&) = delete;

  template <class Body>
  void Start(Body&& body) {
    m_threads.emplace_back(std::forward<Body>(body));
  }
  // Waits for every thread started so far; the stop action is not run.
  void Join() {
    for (std::thread& thread : m_threads) thread.join();
    m_threads.clear();
  }

 private:
  std::function<void()> m_stop;
  std::vector<std::thread> m_threads;
};

}  // namespace orxtest
