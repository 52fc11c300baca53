#include "platform/visa/SerialTransport.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/visa/FdIo.h"
#include "platform/visa/VisaStatus.h"

namespace visa {
namespace {

struct BaudRow {
  uint32_t baud;
  speed_t code;
};

constexpr BaudRow kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

struct DataBitsRow {
  uint16_t bits;
  tcflag_t size;
};

constexpr DataBitsRow kDataBits[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

// The kernel's name of the device at path, which a udev rule matches: the
// last part of the node's own path, a link such as /dev/serial/by-id/...
// resolved.
std::string KernelName(const std::string& path) {
  std::string node = path;
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    node = resolved;
    std::free(resolved);
  }
  return node.substr(node.rfind('/') + 1);
}

// How to get access to a device node that the user may not open: join the
// group that owns it, by name where the system knows one. A node whose group
// has no read and write access, or whose group is root (which no user is to
// join for a port), is given to another group by a udev rule.
std::string AccessAdvice(const std::string& path) {
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0) return {};
  std::string owner = std::to_string(node.st_gid);
  struct group entry {};
  std::vector<char> names(4096);
  struct group* found = nullptr;
  if (::getgrgid_r(node.st_gid, &entry, names.data(), names.size(), &found) == 0 && found && found->gr_name)
    owner = found->gr_name;
  const std::string need = "; the user needs read and write access to " + path;
  const bool groupHasAccess = (node.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (groupHasAccess && node.st_gid != 0)
    return need + ", which members of its group '" + owner + "' have: add the user to it (sudo usermod -aG " +
           owner + " \"$USER\", then log in again)";
  const std::string why = node.st_gid == 0 ? ", whose group is '" + owner + "', which no user is to join"
                                           : ", which its group '" + owner + "' does not have";
  return need + why +
         ": give the port to a group that the user is in with a udev rule, for example the line "
         "SUBSYSTEM==\"tty\", KERNEL==\"" +
         KernelName(path) +
         "\", GROUP=\"dialout\", MODE=\"0660\" in a file of /etc/udev/rules.d, then sudo udevadm control "
         "--reload && sudo udevadm trigger";
}

std::string BusyText(const std::string& path) {
  return path +
         " is open in another session, of this program or of another: a serial port serves one session at a "
         "time; close that session first";
}

// Takes the port's hold on the description of fd: 0, or the errno of the
// refusal (EWOULDBLOCK: another description holds it). The terminal's
// exclusive mode then keeps further opens out (but a privileged one's); a
// device without it is held by the lock alone.
int TakeHold(int fd) {
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return errno;
  (void)::ioctl(fd, TIOCEXCL);
  return 0;
}

// Lets go of the port for every copy of the description of fd. The exclusive
// mode ends first: a session that takes the port the moment the lock is gone
// keeps its own.
void LetGoOfHold(int fd) {
  (void)::ioctl(fd, TIOCNXCL);
  (void)::flock(fd, LOCK_UN);
}

}  // namespace

bool MakeTermios(const SerialSettings& s, termios& tio, std::string& reason) {
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;

  const BaudRow* baud = nullptr;
  for (const BaudRow& row : kBaudRates)
    if (row.baud == s.baud) baud = &row;
  if (!baud) {
    reason = "baud rate " + std::to_string(s.baud) + " is not supported";
    return false;
  }
  cfsetispeed(&tio, baud->code);
  cfsetospeed(&tio, baud->code);

  const DataBitsRow* bits = nullptr;
  for (const DataBitsRow& row : kDataBits)
    if (row.bits == s.dataBits) bits = &row;
  if (!bits) {
    reason = "data bits must be 5 to 8";
    return false;
  }
  tio.c_cflag = (tio.c_cflag & ~CSIZE) | bits->size;

  tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  switch (s.parity) {
    case kParityNone:
      break;
    case kParityOdd:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case kParityEven:
      tio.c_cflag |= PARENB;
      break;
    case kParityMark:
      tio.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case kParitySpace:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      reason = "parity must be none, odd, even, mark or space";
      return false;
  }

  switch (s.stopBits) {
    case kStopOne:
      tio.c_cflag &= ~CSTOPB;
      break;
    case kStopTwo:
      tio.c_cflag |= CSTOPB;
      break;
    case kStopOneAndHalf:
      // The line sends 1.5 stop bits for CSTOPB with 5 data bits only.
      if (s.dataBits != 5) {
        reason = "1.5 stop bits need 5 data bits";
        return false;
      }
      tio.c_cflag |= CSTOPB;
      break;
    default:
      reason = "stop bits must be 10, 15 or 20";
      return false;
  }

  if ((s.flowControl & ~(kFlowXonXoff | kFlowRtsCts)) != 0) {
    reason = "flow control must be none, XON/XOFF or RTS/CTS (DTR/DSR is not supported)";
    return false;
  }
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cflag &= ~CRTSCTS;
  if (s.flowControl & kFlowXonXoff) tio.c_iflag |= IXON | IXOFF;
  if (s.flowControl & kFlowRtsCts) tio.c_cflag |= CRTSCTS;

  if (s.endIn != kAsrlEndNone && s.endIn != kAsrlEndLastBit && s.endIn != kAsrlEndTermChar) {
    reason = "END-in must be none, last bit or termination character";
    return false;
  }
  if (s.endOut > kAsrlEndBreak) {
    reason = "END-out must be none, last bit, termination character or break";
    return false;
  }
  return true;
}

SerialTransport::~SerialTransport() {
  // The holder's end lets go of the port, closed or not (the opener's, or
  // that of a process that took the port back after the opener); in any
  // other process only this copy of the descriptor closes, and the hold stays.
  if (!m_letGo && m_holder == os::ThisProcess()) LetGoOfHold(m_fd);
  ::close(m_fd);
}

void SerialTransport::Close(const Deadline&) {
  // The port is free for the next session at once, whatever copies of the
  // descriptor children hold: one that goes on takes it back at its next call.
  if (!m_letGo) LetGoOfHold(m_fd);
  m_letGo = true;
}

IoStatus SerialTransport::Adopt() {
  // While the opener holds the port its terminal is exclusive; a hold taken
  // when it is not is this process's own.
  int exclusive = 1;
  const bool opener = ::ioctl(m_fd, TIOCGEXCL, &exclusive) != 0 || exclusive != 0;
  const int err = TakeHold(m_fd);
  if (err == 0) {
    if (!opener && m_holder != os::ThisProcess()) {
      m_holder = os::ThisProcess();
      m_letGo = false;
    }
    return IoStatus::kSuccess;
  }
  if (err == EWOULDBLOCK) {
    m_detail = BusyText(m_path);
    return IoStatus::kBusy;
  }
  m_detail = fdio::SystemError("cannot lock " + m_path, err);
  return IoStatus::kIoError;
}

std::unique_ptr<Transport> SerialTransport::Open(const Resource& resource, const SerialSettings& settings,
                                                 IoStatus& status, std::string& detail) {
  if (resource.devicePath.empty()) {
    status = IoStatus::kNotFound;
    detail = "ASRL0 names no serial port (ASRL1 is /dev/ttyS0)";
    return nullptr;
  }
  const int fd = ::open(resource.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EBUSY) {
      // The terminal is in exclusive mode: another session holds the port.
      status = IoStatus::kBusy;
      detail = BusyText(resource.devicePath);
      return nullptr;
    }
    status = (err == ENOENT || err == ENXIO || err == ENODEV || err == ENOTDIR) ? IoStatus::kNotFound
             : (err == EACCES || err == EPERM)                                  ? IoStatus::kAccessDenied
                                                                                : IoStatus::kIoError;
    detail = fdio::SystemError("cannot open " + resource.devicePath, err);
    if (status == IoStatus::kAccessDenied) detail += AccessAdvice(resource.devicePath);
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    status = IoStatus::kNotFound;
    detail = resource.devicePath + " is not a serial device";
    return nullptr;
  }
  // One session at a time: a second one would share every reply with it.
  if (const int err = TakeHold(fd); err != 0) {
    ::close(fd);
    if (err == EWOULDBLOCK) {
      status = IoStatus::kBusy;
      detail = BusyText(resource.devicePath);
    } else {
      status = IoStatus::kIoError;
      detail = fdio::SystemError("cannot lock " + resource.devicePath, err);
    }
    return nullptr;
  }
  std::unique_ptr<SerialTransport> transport(new SerialTransport(fd, resource.devicePath));
  status = transport->Configure(settings);
  if (status != IoStatus::kSuccess) {
    detail = transport->ErrorDetail();
    return nullptr;
  }
  return transport;
}

IoStatus SerialTransport::Configure(const SerialSettings& settings) {
  termios before{};
  if (::tcgetattr(m_fd, &before) != 0) {
    m_detail = fdio::SystemError(m_path + ": tcgetattr", errno);
    return IoStatus::kIoError;
  }
  termios tio = before;
  std::string reason;
  if (!MakeTermios(settings, tio, reason)) {
    m_detail = m_path + ": " + reason;
    return IoStatus::kInvalidSetting;
  }
  if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
    m_detail = fdio::SystemError(m_path + ": tcsetattr", errno);
    (void)::tcsetattr(m_fd, TCSANOW, &before);
    return IoStatus::kInvalidSetting;
  }
  // tcsetattr succeeds when any part applied: read back what the line took.
  constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  termios now{};
  if (::tcgetattr(m_fd, &now) != 0 || (now.c_cflag & kLineBits) != (tio.c_cflag & kLineBits) ||
      (now.c_iflag & (IXON | IXOFF)) != (tio.c_iflag & (IXON | IXOFF)) ||
      cfgetospeed(&now) != cfgetospeed(&tio)) {
    (void)::tcsetattr(m_fd, TCSANOW, &before);
    m_detail = m_path + ": the device does not take these line settings";
    return IoStatus::kInvalidSetting;
  }
  m_settings = settings;
  return IoStatus::kSuccess;
}

IoResult SerialTransport::Read(std::span<uint8_t> out, const EndRule& rule, const Deadline& deadline) {
  EndRule serialRule = rule;
  if (m_settings.endIn == kAsrlEndLastBit)
    serialRule.endBitMask = static_cast<uint8_t>(1u << (m_settings.dataBits - 1));
  IoResult result = fdio::ReadMessage(m_fd, m_input, out, serialRule, deadline, m_detail);
  if (result.status != IoStatus::kTermChar && result.status != IoStatus::kEnd &&
      result.status != IoStatus::kCountReached)
    m_detail = m_path + ": " + m_detail;
  return result;
}

IoResult SerialTransport::Write(std::span<const uint8_t> data, bool end, const Deadline& deadline) {
  std::vector<uint8_t> framed;
  std::span<const uint8_t> bytes = data;
  if (end && m_settings.endOut == kAsrlEndTermChar) {
    framed.assign(data.begin(), data.end());
    framed.push_back(m_settings.termChar);
    bytes = framed;
  } else if (end && m_settings.endOut == kAsrlEndLastBit && !data.empty()) {
    const auto mask = static_cast<uint8_t>(1u << (m_settings.dataBits - 1));
    framed.assign(data.begin(), data.end());
    for (uint8_t& b : framed) b = static_cast<uint8_t>(b & ~mask);
    framed.back() = static_cast<uint8_t>(framed.back() | mask);
    bytes = framed;
  }
  IoResult result = fdio::WriteAll(m_fd, false, bytes, deadline, m_detail);
  result.count = std::min(result.count, data.size());  // the added terminator is not the caller's
  if (result.status != IoStatus::kSuccess) {
    m_detail = m_path + ": " + m_detail;
    return result;
  }
  if (end && m_settings.endOut == kAsrlEndBreak && ::tcsendbreak(m_fd, 0) != 0) {
    m_detail = fdio::SystemError(m_path + ": break", errno);
    result.status = IoStatus::kIoError;
  }
  return result;
}

IoStatus SerialTransport::Clear(const Deadline&) {
  m_input.Clear();
  if (::tcflush(m_fd, TCIOFLUSH) != 0) {
    m_detail = fdio::SystemError(m_path + ": tcflush", errno);
    return IoStatus::kIoError;
  }
  return IoStatus::kSuccess;
}

IoStatus SerialTransport::DiscardInput() {
  // A serial line has no peer that closes: what read() ends on is left to the next read.
  (void)fdio::DrainInput(m_fd, m_input);
  return IoStatus::kSuccess;
}

}  // namespace visa
