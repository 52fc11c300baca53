// An instrument over TCP for replies the simulator never gives: it answers
// "*IDN?" with its identity and every other query (a message with a '?')
// with the text set last, a line feed added; commands get no reply. It
// records what it receives.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ScriptedTcpPeer.h"

namespace orxtest {

class ReplyPeer {
 public:
  using Reply = ScriptedTcpPeer::Reply;

  // `identity` is the reply to "*IDN?" without its line feed.
  explicit ReplyPeer(std::string identity = "Torvane,ORX130N,SIM000001,1.00")
      : m_identity(std::move(identity)), m_peer([this](const std::string& message) -> std::optional<Reply> {
          if (message == "*IDN?") return Reply{m_identity + "\n"};
          if (message.find('?') == std::string::npos) return std::nullopt;
          std::lock_guard lock(m_mutex);
          return Reply{m_reply + "\n"};
        }) {}

  std::string Resource() const { return m_peer.Resource(); }
  void SetReply(std::string reply) {
    std::lock_guard lock(m_mutex);
    m_reply = std::move(reply);
  }
  // The messages received, in order, without their line feeds, once at least
  // `count` have arrived (or after five seconds): a message written without a
  // reply to wait for may still be on its way.
  std::vector<std::string> Messages(std::size_t count = 0) const {
    if (count > 0) (void)m_peer.WaitForMessages(count, std::chrono::seconds(5));
    std::vector<std::string> texts;
    for (const ScriptedTcpPeer::Message& message : m_peer.Messages()) texts.push_back(message.text);
    return texts;
  }

 private:
  const std::string m_identity;
  std::mutex m_mutex;
  std::string m_reply;
  ScriptedTcpPeer m_peer;  // last: its threads stop before the reply goes
};

}  // namespace orxtest
