// Waiting in a test for something another thread or process does (a peer
// closing its end, bytes arriving), with a guard time that only keeps a
// broken peer from hanging the test: no test asserts how long it took.
#pragma once

#include <chrono>
#include <thread>

namespace orxtest {

// Waits until the condition holds; false if it still does not after ten seconds.
template <class Condition>
bool WaitUntil(Condition condition) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orxtest
