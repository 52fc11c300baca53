// An instrument on a serial line: the test holds the master side of a
// pseudo-terminal, the session opens its other side. The test reads each
// line that the session sends and answers when it chooses, so that a reply
// comes late exactly when the test lets it: after it has seen the next
// call's first line. The lines heard are kept, to be compared byte for byte.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
  }
  ~PtyInstrument() { Hangup(); }
  PtyInstrument(const PtyInstrument&) = delete;
  PtyInstrument& operator=(const PtyInstrument&) = delete;

  bool Usable() const { return m_master >= 0; }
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

  // The query that proves a line with nonce.
  static std::string ProofQuery(int nonce) { return "*ESE?;*ESE " + std::to_string(nonce) + ";*ESE?\n"; }
  // The nonce of a line that is a proof query; -1 for any other line.
  static int ProofNonce(const std::string& line) {
    int nonce = -1;
    if (std::sscanf(line.c_str(), "*ESE?;*ESE %d", &nonce) != 1 || nonce < 0 || nonce > 255 ||
        line != ProofQuery(nonce))
      return -1;
    return nonce;
  }

  // Answers as an instrument whose event status enable register holds
  // `enable`, until done becomes readable: a proof with its two values, a
  // voltage measure with 12 V, a setting with nothing. `late` (replies owed
  // from before) goes out after the first line is heard, before its answer.
  void Serve(std::string late, int enable, int done) {
    while (WaitReadable(done)) {
      const std::string line = NextLine();
      if (line.empty()) return;
      Send(late);
      late.clear();
      if (const int nonce = ProofNonce(line); nonce >= 0)
        Send(std::to_string(enable) + ";" + std::to_string(nonce) + "\n");
      else if (line == "MEAS:VOLT?\n")
        Send("+1.200000E+01\n");
    }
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
  std::string m_pending;
  std::string m_heard;
};

}  // namespace orxtest
