// ASRL resources: a serial device in termios raw mode, read and written with
// poll() deadlines. A read ends at the termination character only while the
// session enables it (so a binary block is not cut at a 0x0A byte), at a byte
// with the last data bit set when END-in is "last bit", or at the count.
// END-out adds the termination character, sets the last bit of the last byte
// or sends a break. A clear flushes both kernel queues.
//
// A port serves one session at a time, and its hold follows the session's
// use: the session holds an exclusive flock() on its open file description,
// and the terminal is in exclusive mode (TIOCEXCL) while it does. A second
// open of the port, in this process or another, is refused at once. The
// close in the process that opened the session lets go of the port for the
// next session at once, even while children still hold copies of the
// descriptor; a child's close, however the child was made, closes its copy
// only. A child that goes on with the session takes the hold back at each
// call, on the description it shares, before it sends anything, and fails
// the call as busy when another session holds the port by then; a hold that
// it takes anew, after the opener let the port go, is its own, and its
// close lets it go.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/Fork.h"
#include "platform/visa/ResourceName.h"
#include "platform/visa/Transport.h"

namespace visa {

// Raw-mode line settings (baud, data bits, parity, stop bits, flow control)
// into tio, which keeps what the settings do not govern; false with a reason
// for a value the line cannot take.
bool MakeTermios(const SerialSettings& settings, termios& tio, std::string& reason);

class SerialTransport final : public Transport {
 public:
  ~SerialTransport() override;

  // Opens the device and applies settings. On failure returns null with
  // kNotFound, kAccessDenied (the text names the group that owns the device
  // node), kBusy (another session holds the port), kInvalidSetting or
  // kIoError and a text.
  static std::unique_ptr<Transport> Open(const Resource& resource, const SerialSettings& settings,
                                         IoStatus& status, std::string& detail);

  [[nodiscard]] IoResult Read(std::span<uint8_t> out, const EndRule& rule, const Deadline& deadline) override;
  [[nodiscard]] IoResult Write(std::span<const uint8_t> data, bool end, const Deadline& deadline) override;
  [[nodiscard]] IoStatus Clear(const Deadline& deadline) override;
  // A flush cannot stop a reply that the instrument is still to send: the
  // session proves the line instead (and does not abandon the parent's reply).
  [[nodiscard]] bool StopsRepliesOnTheirWay() const override { return false; }
  [[nodiscard]] IoStatus AbandonInherited(const Deadline&, bool& anew) override {
    anew = false;
    return IoStatus::kUnsupported;
  }
  [[nodiscard]] IoStatus DiscardInput() override;
  // Checks every value before changing the line; a refused setting leaves the
  // line as it was.
  [[nodiscard]] IoStatus Configure(const SerialSettings& settings) override;
  // In a process other than the opener's: takes the port's hold back, or
  // kBusy (another session holds the port) having sent nothing.
  [[nodiscard]] IoStatus Adopt() override;
  // The opener's close: the port is free for the next session at once.
  void Close(const Deadline& deadline) override;

 private:
  SerialTransport(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

  int m_fd;
  // The process whose hold it is: the opener's, or that of a process that
  // went on with the session and took the port back once the opener had let
  // it go. Only that process lets the hold go.
  os::ProcessKey m_holder = os::ThisProcess();
  bool m_letGo = false;  // the holder's close let go of the port
  std::string m_path;
  SerialSettings m_settings;
  InputBuffer m_input;
};

}  // namespace visa
