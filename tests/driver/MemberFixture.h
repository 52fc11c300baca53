// RootFixture with what the member tests of the root read off the simulator's
// transcript (the messages received once a command, which has no reply to
// wait for, has arrived; the last reply sent), and the scripted instrument for
// replies the simulator never gives (support/ReplyPeer.h).
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RootFixture.h"
#include "support/ReplyPeer.h"

namespace orxtest {

class MemberFixture : public RootFixture {
 public:
  using RootFixture::Face;

 protected:
  // The messages received since the last ForgetTranscript, once there are at
  // least count of them, or what came within 5 s.
  std::vector<std::string> SentAtLeast(std::size_t count) const {
    return AtLeast(count, [this] { return Sent(); });
  }
  // The messages other received (all of its transcript), in the same way.
  static std::vector<std::string> ReceivedAtLeast(const orx::sim::Server& other, std::size_t count) {
    return AtLeast(count, [&other] {
      std::vector<std::string> sent;
      for (const std::string& line : other.Transcript())
        if (line.rfind("> ", 0) == 0) sent.push_back(line.substr(2));
      return sent;
    });
  }
  // The reply the simulator sent last, as its transcript shows it: escaped,
  // without its LF, and cut after its first bytes when long ("...(N bytes)").
  std::string LastReply() const {
    const std::vector<std::string> lines = Transcript();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
      if (line->rfind("< ", 0) == 0) return line->substr(2);
    return {};
  }

 private:
  template <class Read>
  static std::vector<std::string> AtLeast(std::size_t count, Read read) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> sent = read();
    while (sent.size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sent = read();
    }
    return sent;
  }
};

}  // namespace orxtest
