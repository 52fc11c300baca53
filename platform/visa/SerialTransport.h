// ASRL resources: a serial device in termios raw mode, read and written with
// poll() deadlines. A read ends at the termination character only while the
// session enables it (so a binary block is not cut at a 0x0A byte), at a byte
// with the last data bit set when END-in is "last bit", or at the count.
// END-out adds the termination character, sets the last bit of the last byte
// or sends a break. A clear flushes both kernel queues.
//
// A port serves one session at a time: the session holds an exclusive
// flock() on its open file description from the open to the close. A second
// open of the port, in this process or another, is refused at once; a forked
// child's copy of the descriptor is the same session. The close lets go of
// the port for the next session even while children still hold copies (a
// child's own close of an inherited session leaves it held).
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

 private:
  SerialTransport(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

  int m_fd;
  uint32_t m_generation = os::ForkGeneration();  // the process that holds the port
  std::string m_path;
  SerialSettings m_settings;
  InputBuffer m_input;
};

}  // namespace visa
