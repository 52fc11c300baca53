// An instrument on a serial line: the test holds the master side of a
// pseudo-terminal, the session opens its other side. The test reads each
// line that the session sends and answers when it chooses, so that a reply
// comes late exactly when the test lets it: after it has seen the next
// call's first line. The lines heard are kept, to be compared byte for byte.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace orxtest {

class PtyInstrument {
 public:
  // Far beyond what a session needs on a starved machine: only a hang reaches it.
  static constexpr int kHangBoundMs = 20000;

  PtyInstrument() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master >= 0 && (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)) Hangup();
    // Opened before the session's: a session holds the terminal in exclusive
    // mode, which refuses a later open to a user without privileges.
    if (m_master >= 0) m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~PtyInstrument() {
    Hangup();
    if (m_slave >= 0) ::close(m_slave);
  }
  PtyInstrument(const PtyInstrument&) = delete;
  PtyInstrument& operator=(const PtyInstrument&) = delete;

  bool Usable() const { return m_master >= 0 && m_slave >= 0; }
  std::string Resource() const { return "ASRL" + std::string(::ptsname(m_master)) + "::INSTR"; }
  // Ends the line: a session still reading from it fails at once.
  void Hangup() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
  }

  // The next line the session sent, its line feed included; "" when the
  // line was hung up or stays silent past the hang bound.
  std::string NextLine() {
    for (;;) {
      if (const size_t lf = m_pending.find('\n'); lf != std::string::npos) {
        std::string line = m_pending.substr(0, lf + 1);
        m_pending.erase(0, lf + 1);
        m_heard += line;
        return line;
      }
      if (!PollLine(-1)) return "";
      char buffer[256];
      const ssize_t got = ::read(m_master, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return "";
      m_pending.append(buffer, static_cast<size_t>(got));
    }
  }
  // Waits until the session has sent something, or done becomes readable
  // (false then, and on a hang).
  bool WaitReadable(int done) const { return !m_pending.empty() || PollLine(done); }
  void Send(std::string_view text) const { (void)!::write(m_master, text.data(), text.size()); }
  // Every whole line heard so far, in order.
  const std::string& Heard() const { return m_heard; }

  // The query that proves a line with a pair of nonces (the first in the
  // high byte), and the answer of an instrument whose event status enable
  // register held enable to it.
  static std::string ProofQuery(int pair) {
    return "*ESE?;*ESE " + std::to_string(pair >> 8) + ";*ESE?;*ESE " + std::to_string(pair & 0xFF) +
           ";*ESE?\n";
  }
  static std::string ProofAnswer(int enable, int pair) {
    return std::to_string(enable) + ";" + std::to_string(pair >> 8) + ";" + std::to_string(pair & 0xFF) +
           "\n";
  }
  // The pair of a line that is a proof query; -1 for any other line.
  static int ProofPair(const std::string& line) {
    int first = -1;
    int second = -1;
    if (std::sscanf(line.c_str(), "*ESE?;*ESE %d;*ESE?;*ESE %d", &first, &second) != 2 || first < 0 ||
        first > 255 || second < 0 || second > 255 || line != ProofQuery(first << 8 | second))
      return -1;
    return first << 8 | second;
  }
  // Line n (from 0) of text, its line feed included; "" past the last.
  static std::string LineOf(const std::string& text, size_t n) {
    size_t start = 0;
    for (; n > 0 && start != std::string::npos; --n) {
      start = text.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos || start >= text.size()) return "";
    const size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  }
  // What the session sends after a proof to set the register back to value:
  // nothing when the proof's second nonce is that value already.
  static std::string Restore(int value, int pair) {
    return value == (pair & 0xFF) ? "" : "*ESE " + std::to_string(value) + "\n";
  }

  // The instrument's standard event status enable register, and whether its
  // *ESE? reads back what *ESE sets (an instrument that ignores *ESE does not).
  int enable = 0;
  bool echoes = true;
  // The instrument's reply to a line (its line feed included): its commands,
  // separated by ';', are done in turn, and the answers of its queries joined
  // by ';' and ended by a line feed; "" when it asks nothing answered here.
  // It answers *ESE?, the voltage measure (12 V) and the voltage level's
  // minimum and maximum (0 V and 150 V).
  std::string Respond(const std::string& line) {
    std::string reply;
    std::string_view rest(line);
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    while (!rest.empty()) {
      const size_t semicolon = rest.find(';');
      std::string_view command = rest.substr(0, semicolon);
      rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon + 1);
      std::string answer;
      if (command == "*ESE?") {
        answer = std::to_string(enable);
      } else if (command.starts_with("*ESE ")) {
        if (echoes) enable = std::atoi(std::string(command.substr(5)).c_str());
      } else if (command == "MEAS:VOLT?") {
        answer = "+1.200000E+01";
      } else if (command == ":VOLT? MIN") {
        answer = "+0.000000E+00";
      } else if (command == "VOLT? MAX") {
        answer = "+1.500000E+02";
      }
      if (!answer.empty()) reply += (reply.empty() ? "" : ";") + answer;
    }
    return reply.empty() ? reply : reply + "\n";
  }

  // Answers each line the session sends (Respond) until done becomes
  // readable. `late` (replies owed from before) goes out after the first
  // line is heard, before its answer.
  void Serve(std::string late, int done) {
    while (WaitReadable(done)) {
      const std::string line = NextLine();
      if (line.empty()) return;
      Send(late);
      late.clear();
      Send(Respond(line));
    }
  }

  // Waits until the session has read every byte sent to it (the input queue
  // of its side of the line is empty), so that what is sent next comes at
  // the pace of a line that the session reads as it arrives; false when done
  // becomes readable first (the session stopped reading), or at the hang bound.
  bool WaitTaken(int done) {
    for (int waited = 0; m_slave >= 0 && waited < kHangBoundMs * 10; ++waited) {
      int queued = 0;
      if (::ioctl(m_slave, FIONREAD, &queued) != 0 || queued == 0) return true;
      pollfd p{done, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) return false;
      ::usleep(100);
    }
    return false;
  }

  // What the session left unread of all that was sent to it, taken from its
  // side of the line: a mark sent last shows, once that side holds it, that
  // everything before it has arrived there. For a session that no longer
  // reads; "(no mark)" follows what came when the mark did not.
  std::string Unread() {
    constexpr char kMark = '\x1F';
    Send(std::string_view(&kMark, 1));
    std::string unread;
    pollfd p{m_slave, POLLIN, 0};
    while (::poll(&p, 1, kHangBoundMs) == 1) {
      char byte = 0;
      if (::read(m_slave, &byte, 1) != 1) break;
      if (byte == kMark) return unread;
      unread += byte;
    }
    return unread + "(no mark)";
  }

 private:
  // Waits for bytes from the session, or for done to become readable (false).
  bool PollLine(int done) const {
    pollfd p[2] = {{m_master, POLLIN, 0}, {done, POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(p, done >= 0 ? 2 : 1, kHangBoundMs);
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0 && (done < 0 || p[1].revents == 0) && p[0].revents != 0;
    }
  }

  int m_master = -1;
  int m_slave = -1;  // the test's own look at the session's side (WaitTaken, Unread)
  std::string m_pending;
  std::string m_heard;
};

}  // namespace orxtest
