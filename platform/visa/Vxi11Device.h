// A VXI-11 instrument link (VXI-11 rev. 1.0, the core channel over ONC RPC
// on TCP): portmapper lookup of the core program, create_link and
// destroy_link, device_write split at the link's maximum receive size,
// device_read, status byte, trigger, clear and locks.
//
// Timeouts are real deadlines. A call ends within its timeout plus
// kVxi11ReplyMarginMs: each RPC gives the instrument, as its io_timeout, the
// time left of the call's timeout (the whole timeout for the first), and
// waits for the reply, in poll() on that deadline, until the call's timeout
// and the margin have passed, so that the instrument's own timeout error
// (15) arrives instead of a local one. A reply that comes after the local
// deadline is skipped by the next call. The close's destroy_link waits the
// same: the I/O timeout and the margin, kVxi11InfiniteCloseWaitMs in place
// of an infinite timeout, so that a close always ends.
//
// A link, and the device lock taken on it, belong to the process that made
// the link (os::ThisProcess(): a child of fork() is another process, fork
// handlers or not). No other process sends on the link, unlocks or destroys
// it: a child lets go of its copy of the core connection at the fork
// (os::OwnedFd), or at its first call, sending nothing, and the link counts
// as gone there. The process that made the link destroys it at its close
// (which ends its lock too), whatever children it has, and then ends the
// core connection for every copy.
//
// One thread at a time uses a device.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/os/Fork.h"
#include "platform/visa/OncRpc.h"
#include "platform/visa/VisaStatus.h"

namespace visa {

// ONC RPC numbers of the portmapper and of the VXI-11 core channel.
inline constexpr uint32_t kPortmapperProgram = 100000;
inline constexpr uint32_t kPortmapperVersion = 2;
inline constexpr uint32_t kPortmapperGetPort = 3;
inline constexpr uint16_t kPortmapperDefaultPort = 111;
inline constexpr uint32_t kVxi11CoreProgram = 0x0607AF;
inline constexpr uint32_t kVxi11CoreVersion = 1;

// Core channel procedures.
enum class Vxi11Procedure : uint32_t {
  CreateLink = 10,
  DeviceWrite = 11,
  DeviceRead = 12,
  DeviceReadStb = 13,
  DeviceTrigger = 14,
  DeviceClear = 15,
  DeviceLock = 18,
  DeviceUnlock = 19,
  DestroyLink = 23,
};

// Operation flags and read reasons.
inline constexpr int32_t kVxi11FlagWaitLock = 1;
inline constexpr int32_t kVxi11FlagEnd = 8;
inline constexpr int32_t kVxi11FlagTermCharSet = 0x80;
inline constexpr int32_t kVxi11ReasonRequestCount = 1;
inline constexpr int32_t kVxi11ReasonTermChar = 2;
inline constexpr int32_t kVxi11ReasonEnd = 4;

// The device error of a call on a link that the instrument does not know
// (never created, or destroyed).
inline constexpr int32_t kVxi11ErrorInvalidLink = 4;

// How much longer than a call's timeout it waits for the instrument's reply.
inline constexpr uint32_t kVxi11ReplyMarginMs = 100;
// How long a close waits for destroy_link's answer when the I/O timeout is
// infinite: the close is the way out of an instrument that stopped answering.
inline constexpr uint32_t kVxi11InfiniteCloseWaitMs = 2000;

// The largest device_read request and device_write chunk this client makes.
inline constexpr uint32_t kVxi11MaxTransfer = 1024 * 1024;

// The environment variable that moves the portmapper off port 111 (tests run
// their own portmapper on an ephemeral loopback port).
inline constexpr const char* kVxi11PortmapperPortVariable = "ORX_VXI11_PORTMAPPER_PORT";

// The portmapper port: `configured` when not 0, else the value of
// kVxi11PortmapperPortVariable (`environmentValue`, null when unset), else 111.
// A value that is not a port number 1..65535 is kErrorInvalidSetup.
[[nodiscard]] Status Vxi11PortmapperPort(uint16_t configured, const char* environmentValue, uint16_t* port,
                                         std::string* error);

// The VISA status and text of a VXI-11 device error code.
struct Vxi11DeviceError {
  Status status;
  const char* text;
};
Vxi11DeviceError Vxi11DeviceErrorOf(int32_t code);

struct Vxi11Options {
  std::string host;
  std::string deviceName = "inst0";
  uint16_t portmapperPort = 0;  // see Vxi11PortmapperPort
  int32_t clientId = 0;         // create_link's client id; servers only log it
  bool lockDevice = false;      // take the device lock in create_link
  uint32_t lockTimeoutMs = 0;   // how long create_link waits for that lock
  uint32_t openTimeoutMs = 5000;
  uint32_t ioTimeoutMs = 2000;  // kTimeoutInfinite waits for ever
  // The clock from which the calls' deadlines count (tests hold it still).
  RpcDeadline (*now)() = &RpcClock::now;
};

class Vxi11Device {
 public:
  Vxi11Device();
  ~Vxi11Device();
  Vxi11Device(const Vxi11Device&) = delete;
  Vxi11Device& operator=(const Vxi11Device&) = delete;

  // Finds the core channel through the portmapper, connects and creates the
  // link. A device that is open is closed first.
  [[nodiscard]] Status Open(const Vxi11Options& options);
  // Destroys the link, which ends the device lock it holds, and ends the
  // connection for every copy; the device is closed afterwards even when
  // destroy_link fails. destroy_link waits for its answer as a call does:
  // the I/O timeout (SetTimeout; kVxi11InfiniteCloseWaitMs for an infinite
  // one) and kVxi11ReplyMarginMs. In a process other than the one
  // that made the link, the close only lets go of this copy of the core
  // connection, sending nothing. A link that is gone is not destroyed
  // either: the instrument may have given its identifier to another link since.
  [[nodiscard]] Status Close();
  bool IsOpen() const { return m_open; }
  // Whether the link is gone: not open, its core connection closed or
  // reset (the instrument restarted), refused by the instrument as an
  // invalid link identifier (error 4), or made by another process (this
  // copy of its connection is then let go, sending nothing). Every call then
  // fails with kErrorConnectionLost and sends nothing; only a new link
  // (Open) serves again. A call that the instrument refuses at the RPC
  // level (procedure unavailable, garbage arguments) fails and keeps the link.
  bool LinkGone() const { return !m_open || m_gone || !m_core.IsConnected() || !Mine(); }
  // Whether the link was made by this process (also once it is gone).
  bool Mine() const { return m_owner == os::ThisProcess(); }
  // In a process other than the one that made the link: lets go of this
  // copy of the core connection, sending nothing, and notes the link gone.
  void LetGoIfNotMine();
  // Whether the link holds the device lock: taken by Lock (or create_link's
  // lockDevice) on it, not yet given back by Unlock. Only ever in the
  // process that made the link: in another the lock is not this process's.
  bool Locked() const { return m_locked && Mine(); }
  // Looks, without waiting and sending nothing, whether the link is gone,
  // the instrument having closed the core connection included:
  // kErrorConnectionLost with a text when it is.
  [[nodiscard]] Status CheckLink(const char* operation);

  void SetTimeout(uint32_t ms) { m_ioTimeoutMs = ms; }
  uint32_t Timeout() const { return m_ioTimeoutMs; }
  void SetTermChar(uint8_t termChar) { m_termChar = termChar; }
  uint8_t TermChar() const { return m_termChar; }
  void SetTermCharEnabled(bool enabled) { m_termCharEnabled = enabled; }
  bool TermCharEnabled() const { return m_termCharEnabled; }
  void SetSendEnd(bool enabled) { m_sendEnd = enabled; }
  bool SendEnd() const { return m_sendEnd; }
  // The link's maximum receive size, as the instrument announced it and
  // capped at kVxi11MaxTransfer.
  uint32_t MaxReceiveSize() const { return m_maxReceiveSize; }

  // Writes all of `data` in chunks of the maximum receive size; the last chunk
  // carries END while send-END is on. An empty write sends one empty chunk
  // with END, or nothing without send-END. *written counts the bytes the
  // instrument accepted, also on failure.
  [[nodiscard]] Status Write(std::span<const uint8_t> data, size_t* written);
  // Reads until END (kSuccess), the termination character while it is enabled
  // (kSuccessTermChar) or a full buffer (kSuccessMaxCount). *received counts
  // the bytes stored, also on failure.
  [[nodiscard]] Status Read(std::span<uint8_t> buffer, size_t* received);
  [[nodiscard]] Status ReadStatusByte(uint8_t* statusByte);
  [[nodiscard]] Status Trigger();
  [[nodiscard]] Status Clear();
  // Takes the device lock, waiting up to timeoutMs for another link to free
  // it; the reply is awaited until timeoutMs and the margin have passed.
  [[nodiscard]] Status Lock(uint32_t timeoutMs);
  // Gives the device lock back. The link no longer counts as holding it,
  // whatever the answer: the session has let go of it.
  [[nodiscard]] Status Unlock();

  // The text of the last failure.
  const std::string& LastError() const { return m_lastError; }
  // Until when the last core call waited for its reply.
  RpcDeadline LastReplyDeadline() const { return m_core.LastDeadline(); }

 private:
  [[nodiscard]] Status Fail(Status status, std::string text);
  // The time `ms` after `from`; kNoDeadline for kTimeoutInfinite or beyond the clock.
  static RpcDeadline After(RpcDeadline from, uint32_t ms);
  // The deadline of the reply to a call whose timeout ends at timeoutEnd.
  static RpcDeadline ReplyDeadline(RpcDeadline timeoutEnd) { return After(timeoutEnd, kVxi11ReplyMarginMs); }
  // The io_timeout of an RPC of a call whose timeout ends at timeoutEnd: the
  // milliseconds left, rounded up (kTimeoutInfinite without an end).
  uint32_t TimeLeftMs(RpcDeadline timeoutEnd) const;
  [[nodiscard]] Status CheckOpen(const char* operation);
  // One core-channel call; *results holds the reply's results afterwards.
  [[nodiscard]] Status CoreCall(Vxi11Procedure procedure, const char* name, const RpcArguments& args,
                                RpcDeadline deadline, std::span<const uint8_t>* results);
  // A reply that is only a Device_Error.
  [[nodiscard]] Status ErrorReply(const char* name, std::span<const uint8_t> results);
  [[nodiscard]] Status DeviceFailure(const char* name, int32_t code);
  [[nodiscard]] Status Malformed(const char* name);
  [[nodiscard]] Status GenericCall(Vxi11Procedure procedure, const char* name,
                                   std::span<const uint8_t>* results);
  // Sends destroy_link for linkId and waits for the answer until deadline.
  [[nodiscard]] Status DestroyLink(int32_t linkId, RpcDeadline deadline);

  // Notes that the link is gone (see LinkGone), with what showed it.
  void NoteGone(const std::string& reason);

  OncRpcClient m_core;
  bool m_open = false;
  bool m_gone = false;       // see LinkGone
  std::string m_goneReason;  // what showed it gone
  std::string m_host;
  int32_t m_linkId = 0;
  os::ProcessKey m_owner;  // the process that made the link
  bool m_locked = false;   // see Locked
  uint32_t m_maxReceiveSize = 0;
  uint32_t m_ioTimeoutMs = 2000;
  RpcDeadline (*m_now)() = &RpcClock::now;
  uint8_t m_termChar = '\n';
  bool m_termCharEnabled = false;
  bool m_sendEnd = true;
  std::string m_lastError;
};

}  // namespace visa
