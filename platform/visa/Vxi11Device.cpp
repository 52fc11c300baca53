/*
 * Drives a VXI-11 instrument over ONC RPC. Open finds the portmapper port (from the option, then
 * the environment variable, then the default) and asks the portmapper for the core channel's port.
 * It then connects to that port at the same address and calls create_link, which records the link
 * id, the owning process, the lock state and the usable transfer size. Write and Read split
 * transfers into chunks that share one I/O timeout; status byte, trigger, clear, lock and unlock
 * are single calls. Every core call passes through CoreCall, which stores the failure text in
 * m_lastError and marks the link gone when the connection is lost. CheckOpen gates each operation,
 * and LetGoIfNotMine drops a link inherited across a fork. Close destroys a live link only in the
 * process that made it.
 */
#include "platform/visa/Vxi11Device.h"

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/os/Text.h"
#include "platform/visa/Xdr.h"

namespace visa {
namespace {

// Replies other than device_read's, the portmapper's included, are a few words.
constexpr size_t kMaxSmallReply = 4096;
// The core client's buffer must hold a device_read reply carrying a full kVxi11MaxTransfer of
// data, plus that reply's fixed words.
constexpr size_t kMaxCoreReply = kVxi11MaxTransfer + kMaxSmallReply;

constexpr Status kVisaErrorAbort = MakeStatus(0xBFFF0030);  // VI_ERROR_ABORT

// VXI-11 device error codes (VXI-11 rev. 1.0, B.5.2), their VISA status and text.
struct DeviceErrorRow {
  int32_t code;
  Status status;
  const char* text;
};
// Searched by Vxi11DeviceErrorOf. Codes missing from this table, such as 2, get its fallback.
constexpr DeviceErrorRow kDeviceErrors[] = {
    {1, kErrorIo, "syntax error"},
    {3, kErrorResourceNotFound, "device not accessible"},
    {kVxi11ErrorInvalidLink, kErrorConnectionLost, "invalid link identifier"},
    {5, kErrorInvalidParameter, "parameter error"},
    {6, kErrorIo, "channel not established"},
    {8, kErrorUnsupportedOperation, "operation not supported"},
    {9, kErrorAlloc, "out of resources"},
    {11, kErrorResourceLocked, "device locked by another link"},
    {12, kErrorSessionNotLocked, "no lock held by this link"},
    {15, kErrorTimeout, "I/O timeout"},
    {17, kErrorIo, "I/O error"},
    {21, kErrorResourceNotFound, "invalid address"},
    {23, kVisaErrorAbort, "abort"},
    {29, kErrorIo, "channel already established"},
};

}  // namespace

// A nonzero configured port wins, then the environment variable, then kPortmapperDefaultPort. On
// failure *port is left unchanged and *error names the variable and its raw value.
Status Vxi11PortmapperPort(uint16_t configured, const char* environmentValue, uint16_t* port,
                           std::string* error) {
  if (configured != 0) {
    *port = configured;
    return kSuccess;
  }
  if (environmentValue == nullptr) {
    *port = kPortmapperDefaultPort;
    return kSuccess;
  }
  const std::string_view text = os::TrimBlanks(environmentValue);
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars into an unsigned value rejects a sign and overflow. The end check rejects trailing
  // characters, for example "2049x". The range check turns down "0" and "70000"; "2049" gives port
  // 2049.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    *error = std::string(kVxi11PortmapperPortVariable) + " is not a port number: '" + environmentValue + "'";
    return kErrorInvalidSetup;
  }
  *port = static_cast<uint16_t>(value);
  return kSuccess;
}

Vxi11DeviceError Vxi11DeviceErrorOf(int32_t code) {
  for (const DeviceErrorRow& row : kDeviceErrors) {
    if (row.code == code) return {row.status, row.text};
  }
  // Codes not in the table are reported as kErrorIo.
  return {kErrorIo, "unknown device error"};
}

// Sized once for the largest core reply, because device_read data arrives in the same buffer.
Vxi11Device::Vxi11Device() : m_core(kMaxCoreReply) {}

// kNoDeadline stands for "no limit". When ms would reach or pass it, kNoDeadline is returned
// instead of overflowing the time point. For example, with from 5 ms before kNoDeadline and ms 10,
// the result is kNoDeadline.
RpcDeadline Vxi11Device::After(RpcDeadline from, uint32_t ms) {
  if (from == kNoDeadline || ms == kTimeoutInfinite) return kNoDeadline;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(kNoDeadline - from).count();
  if (static_cast<int64_t>(ms) >= room) return kNoDeadline;
  return from + std::chrono::milliseconds(ms);
}

// Rounds up, so 0.4 ms left gives 1 and does not read as expired. The result is capped below
// kTimeoutInfinite so that a finite deadline never reads as infinite. A deadline already past
// gives 0.
uint32_t Vxi11Device::TimeLeftMs(RpcDeadline timeoutEnd) const {
  if (timeoutEnd == kNoDeadline) return kTimeoutInfinite;
  const RpcDeadline now = m_now();
  if (timeoutEnd <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeoutEnd - now).count();
  return static_cast<uint32_t>(std::min<int64_t>(left, kTimeoutInfinite - 1));
}

Vxi11Device::~Vxi11Device() {
  (void)Close();
}

// Records the text that goes with status and returns status, so callers can write return
// Fail(...).
Status Vxi11Device::Fail(Status status, std::string text) {
  m_lastError = std::move(text);
  return status;
}

// The link id travels as a single word. A transport failure is returned as it is; otherwise the
// reply's device error word decides the result.
Status Vxi11Device::DestroyLink(int32_t linkId, RpcDeadline deadline) {
  const uint32_t link = static_cast<uint32_t>(linkId);
  std::span<const uint8_t> results;
  const Status status =
      CoreCall(Vxi11Procedure::DestroyLink, "destroy_link", {{&link, 1}, std::nullopt}, deadline, &results);
  return status != kSuccess ? status : ErrorReply("destroy_link", results);
}

void Vxi11Device::LetGoIfNotMine() {
  if (!m_open || Mine()) return;
  // The link and its lock are the process's that made it: this copy of the
  // connection goes, and nothing is said on it.
  m_core.Close();
  // m_open stays true, so CheckOpen still passes through its !Mine() branch and reports this
  // reason as kErrorConnectionLost.
  NoteGone("the VXI-11 link to '" + m_host + "' was made by another process (before a fork)");
}

void Vxi11Device::NoteGone(const std::string& reason) {
  // The first reason is kept, so a later, vaguer reason cannot overwrite the cause.
  if (m_gone) return;
  m_gone = true;
  m_goneReason = reason;
}

// Three outcomes. An open, connected link that is not gone gives success. An open link that is
// gone, or that belongs to another process, gives kErrorConnectionLost with its reason. Anything
// else, including a connection that was closed in the owning process, is "not open".
Status Vxi11Device::CheckOpen(const char* operation) {
  LetGoIfNotMine();
  if (m_open && (m_core.IsConnected() || !Mine())) {
    return m_gone ? Fail(kErrorConnectionLost, std::string(operation) + ": " + m_goneReason) : kSuccess;
  }
  return Fail(kErrorConnectionLost,
              std::string(operation) + ": the VXI-11 link to '" + m_host + "' is not open");
}

// Before the usual check, probes whether the peer has closed the connection, so that a closed peer
// is reported as gone with a reason naming the peer.
Status Vxi11Device::CheckLink(const char* operation) {
  LetGoIfNotMine();
  if (m_open && !m_gone && m_core.IsConnected() && m_core.PeerClosed()) {
    NoteGone(m_core.Peer().text + " closed the VXI-11 core connection");
  }
  return CheckOpen(operation);
}

Status Vxi11Device::Malformed(const char* name) {
  return Fail(kErrorIo, std::string(name) + ": malformed reply from " + m_core.Peer().text);
}

// For example, code 15 gives kErrorTimeout and "device_read: the instrument reported VXI-11 error
// 15 (I/O timeout)". An invalid-link code marks the link gone, because the instrument no longer
// knows it.
Status Vxi11Device::DeviceFailure(const char* name, int32_t code) {
  const Vxi11DeviceError error = Vxi11DeviceErrorOf(code);
  const std::string reported =
      "the instrument reported VXI-11 error " + std::to_string(code) + " (" + error.text + ")";
  if (code == kVxi11ErrorInvalidLink) NoteGone(reported);
  return Fail(error.status, std::string(name) + ": " + reported);
}

Status Vxi11Device::CoreCall(Vxi11Procedure procedure, const char* name, const RpcArguments& args,
                             RpcDeadline deadline, std::span<const uint8_t>* results) {
  const Status status = m_core.Call(kVxi11CoreProgram, kVxi11CoreVersion, static_cast<uint32_t>(procedure),
                                    args, deadline, results);
  // On success m_lastError keeps its previous text.
  if (status == kSuccess) return kSuccess;
  // Only a core connection that is closed or reset ends the link. A reply
  // that did not come in time is skipped by the next call on the same link;
  // a call refused at the RPC level or answered out of form leaves the
  // stream in step and the link as it was. (A failure that put the stream
  // out of step has closed the connection: LinkGone sees that.)
  if (status == kErrorConnectionLost) NoteGone(m_core.LastError());
  return Fail(status, std::string(name) + ": " + m_core.LastError());
}

// For procedures whose reply holds only the device error word.
Status Vxi11Device::ErrorReply(const char* name, std::span<const uint8_t> results) {
  XdrReader reader(results);
  int32_t error = 0;
  if (!reader.GetInt32(&error)) return Malformed(name);
  return error == 0 ? kSuccess : DeviceFailure(name, error);
}

Status Vxi11Device::Open(const Vxi11Options& options) {
  // Reopening closes the previous link first. The gone and locked state is then reset before
  // anything can fail, so a failed open keeps nothing from the old link.
  if (m_open) (void)Close();
  m_gone = false;
  m_goneReason.clear();
  m_locked = false;
  m_host = options.host;
  m_ioTimeoutMs = options.ioTimeoutMs;
  // The clock read through m_now sets every deadline; RpcClock::now is used unless the options
  // give one.
  m_now = options.now != nullptr ? options.now : &RpcClock::now;

  uint16_t portmapperPort = 0;
  std::string error;
  // The environment is read on each Open, so a change to the variable applies to the next open.
  if (const Status status = Vxi11PortmapperPort(
          options.portmapperPort, std::getenv(kVxi11PortmapperPortVariable), &portmapperPort, &error);
      status != kSuccess) {
    return Fail(status, error);
  }
  std::vector<TcpEndpoint> endpoints;
  if (const Status status = ResolveTcpHost(options.host, portmapperPort, &endpoints, &error);
      status != kSuccess) {
    return Fail(status, error);
  }
  // This one deadline bounds resolving the portmapper connection, GETPORT, the core connection and
  // create_link.
  const RpcDeadline openDeadline = After(m_now(), options.openTimeoutMs);

  // GETPORT of the core program over TCP.
  uint16_t corePort = 0;
  TcpEndpoint portmapper;
  {
    // A separate client whose reply buffer is only kMaxSmallReply; it is closed at the end of this
    // block.
    OncRpcClient client(kMaxSmallReply);
    if (const Status status = client.Connect(endpoints, openDeadline); status != kSuccess) {
      return Fail(status, "portmapper: " + client.LastError());
    }
    // Recorded so that the core connection goes to the same resolved address that answered, with
    // only the port changed.
    portmapper = client.Peer();
    const uint32_t args[] = {kVxi11CoreProgram, kVxi11CoreVersion, IPPROTO_TCP, 0};  // the port is ignored
    std::span<const uint8_t> results;
    if (const Status status = client.Call(kPortmapperProgram, kPortmapperVersion, kPortmapperGetPort,
                                          {args, std::nullopt}, openDeadline, &results);
        status != kSuccess) {
      return Fail(status, "portmapper: " + client.LastError());
    }
    XdrReader reader(results);
    uint32_t port = 0;
    if (!reader.GetUint32(&port) || port > 65535) {
      return Fail(kErrorIo, "portmapper: malformed reply from " + portmapper.text);
    }
    // A GETPORT answer of 0 means the program is not registered on that host.
    if (port == 0) {
      return Fail(kErrorResourceNotFound,
                  "portmapper: '" + options.host +
                      "' has no VXI-11 core channel registered (is it a VXI-11 instrument?)");
    }
    corePort = static_cast<uint16_t>(port);
  }

  const TcpEndpoint core = WithPort(portmapper, options.host, corePort);
  if (const Status status = m_core.Connect(std::span(&core, 1), openDeadline); status != kSuccess) {
    return Fail(status, "create_link: " + m_core.LastError());
  }
  // create_link arguments in order: client id, lock flag, lock timeout, then the device name as
  // opaque data.
  const uint32_t words[] = {static_cast<uint32_t>(options.clientId), options.lockDevice ? 1u : 0u,
                            options.lockTimeoutMs};
  const RpcArguments args{words, std::span(reinterpret_cast<const uint8_t*>(options.deviceName.data()),
                                           options.deviceName.size())};
  std::span<const uint8_t> results;
  // The instrument answers at once, or once it has the lock asked for.
  const RpcDeadline linkDeadline =
      ReplyDeadline(After(openDeadline, options.lockDevice ? options.lockTimeoutMs : 0));
  Status status = CoreCall(Vxi11Procedure::CreateLink, "create_link", args, linkDeadline, &results);
  if (status == kSuccess) {
    XdrReader reader(results);
    int32_t deviceError = 0;
    int32_t linkId = 0;
    uint32_t abortPort = 0;
    uint32_t maxReceiveSize = 0;
    // Reply order: device error, link id, abort port, maximum receive size. The checks follow that
    // order, so the link id is read only after a zero error.
    if (!reader.GetInt32(&deviceError)) {
      status = Malformed("create_link");
    } else if (deviceError != 0) {
      status = DeviceFailure("create_link", deviceError);
    } else if (!reader.GetInt32(&linkId)) {
      status = Malformed("create_link");
    } else {
      // A link exists now: an open that fails from here on destroys it.
      if (!reader.GetUint32(&abortPort) || !reader.GetUint32(&maxReceiveSize)) {
        status = Malformed("create_link");
      } else if (maxReceiveSize == 0) {
        // With a size of 0, Write would send empty chunks that never advance the offset.
        status = Fail(kErrorIo, "create_link: the instrument announced a maximum receive size of 0");
      } else {
        m_linkId = linkId;
        m_owner = os::ThisProcess();
        m_locked = options.lockDevice;
        // The smaller of the announced size and kVxi11MaxTransfer, so each Write chunk is also
        // within the core client's limit.
        m_maxReceiveSize = std::min(maxReceiveSize, kVxi11MaxTransfer);
        m_open = true;
        return kSuccess;
      }
      // Within the open's own wait: no more time than create_link had.
      const std::string failure = m_lastError;
      (void)DestroyLink(linkId, linkDeadline);
      m_lastError = failure;
    }
  }
  // Every failure after the core connection was made ends here. m_open stays false.
  m_core.Close();
  return status;
}

Status Vxi11Device::Close() {
  LetGoIfNotMine();
  if (!m_open) {
    m_core.Close();
    return kSuccess;
  }
  // Cleared before destroy_link, so Close leaves the device closed even when that call fails.
  m_open = false;
  m_locked = false;
  Status status = kSuccess;
  // The link is this process's (LetGoIfNotMine): it is destroyed, whatever
  // children share copies of its connection, so that the instrument keeps
  // neither the link nor its lock. A link that is gone is not: its
  // identifier may be another link's by now.
  if (m_core.IsConnected() && !m_gone && !m_core.PeerClosed()) {
    // A timeout that never ends in practice (past 2^31 ms, as the session
    // counts infinite ones) bounds no close either.
    const uint32_t waitMs =
        m_ioTimeoutMs >= static_cast<uint32_t>(INT32_MAX) ? kVxi11InfiniteCloseWaitMs : m_ioTimeoutMs;
    status = DestroyLink(m_linkId, ReplyDeadline(After(m_now(), waitMs)));
  }
  // Answered or not: the connection ends for every copy, so that the
  // instrument drops the link and its lock whatever destroy_link did.
  m_core.Close();
  return status;
}

Status Vxi11Device::Write(std::span<const uint8_t> data, size_t* written) {
  *written = 0;
  if (const Status status = CheckOpen("device_write"); status != kSuccess) return status;
  // Empty data with m_sendEnd still sends one empty chunk, carrying only the END flag.
  if (data.empty() && !m_sendEnd) return kSuccess;
  // One timeout covers the whole transfer. The first chunk gets the full timeout and later chunks
  // get what is left. For example, 2500 bytes with a receive size of 1024 go as 1024, 1024 and 452
  // bytes, with END only on the last.
  const RpcDeadline timeoutEnd = After(m_now(), m_ioTimeoutMs);
  const RpcDeadline operationDeadline = ReplyDeadline(timeoutEnd);
  size_t offset = 0;
  do {
    const uint32_t ioTimeout = offset == 0 ? m_ioTimeoutMs : TimeLeftMs(timeoutEnd);
    if (offset > 0 && ioTimeout == 0) {
      return Fail(kErrorTimeout, "device_write: timeout after " + std::to_string(offset) + " bytes");
    }
    const size_t chunk = std::min<size_t>(m_maxReceiveSize, data.size() - offset);
    const bool last = offset + chunk == data.size();
    const uint32_t words[] = {
        static_cast<uint32_t>(m_linkId),
        ioTimeout,
        0,  // lock_timeout: fail at once on another link's lock
        static_cast<uint32_t>(last && m_sendEnd ? kVxi11FlagEnd : 0),
    };
    std::span<const uint8_t> results;
    if (const Status status = CoreCall(Vxi11Procedure::DeviceWrite, "device_write",
                                       {words, data.subspan(offset, chunk)}, operationDeadline, &results);
        status != kSuccess) {
      return status;
    }
    XdrReader reader(results);
    int32_t deviceError = 0;
    uint32_t accepted = 0;
    if (!reader.GetInt32(&deviceError)) return Malformed("device_write");
    if (deviceError != 0) return DeviceFailure("device_write", deviceError);
    if (!reader.GetUint32(&accepted) || accepted > chunk) return Malformed("device_write");
    if (accepted == 0 && chunk > 0) return Fail(kErrorIo, "device_write: the instrument accepted no data");
    // A partial acceptance moves the offset by accepted only, so the rest is sent again in the
    // next chunk.
    offset += accepted;
    *written = offset;
  } while (offset < data.size());
  return kSuccess;
}

Status Vxi11Device::Read(std::span<uint8_t> buffer, size_t* received) {
  *received = 0;
  if (const Status status = CheckOpen("device_read"); status != kSuccess) return status;
  // An empty buffer is reported as a full one without any call to the instrument.
  if (buffer.empty()) return kSuccessMaxCount;
  const RpcDeadline timeoutEnd = After(m_now(), m_ioTimeoutMs);
  const RpcDeadline operationDeadline = ReplyDeadline(timeoutEnd);
  size_t offset = 0;
  uint32_t ioTimeout = m_ioTimeoutMs;
  for (;;) {
    const uint32_t request =
        static_cast<uint32_t>(std::min<size_t>(kVxi11MaxTransfer, buffer.size() - offset));
    const uint32_t words[] = {
        static_cast<uint32_t>(m_linkId),
        request,
        ioTimeout,
        0,  // lock_timeout
        static_cast<uint32_t>(m_termCharEnabled ? kVxi11FlagTermCharSet : 0),
        m_termCharEnabled ? m_termChar : 0u,
    };
    std::span<const uint8_t> results;
    if (const Status status = CoreCall(Vxi11Procedure::DeviceRead, "device_read", {words, std::nullopt},
                                       operationDeadline, &results);
        status != kSuccess) {
      return status;
    }
    XdrReader reader(results);
    int32_t deviceError = 0;
    int32_t reason = 0;
    std::span<const uint8_t> data;
    // request is passed as the limit for the opaque data, so the copy below stays within buffer.
    if (!reader.GetInt32(&deviceError) || !reader.GetInt32(&reason) || !reader.GetOpaque(request, &data)) {
      return Malformed("device_read");
    }
    // Data that came with an error (a timeout part-way) is still delivered.
    std::memcpy(buffer.data() + offset, data.data(), data.size());
    offset += data.size();
    *received = offset;
    // The checks after the copy run in this order: device error, term char, END, then a full
    // buffer. Only if none applies does the loop continue with the remaining time.
    if (deviceError != 0) return DeviceFailure("device_read", deviceError);
    if ((reason & kVxi11ReasonTermChar) != 0) return kSuccessTermChar;
    if ((reason & kVxi11ReasonEnd) != 0) return kSuccess;
    if (offset == buffer.size()) return kSuccessMaxCount;
    ioTimeout = TimeLeftMs(timeoutEnd);
    if (ioTimeout == 0) {
      return Fail(kErrorTimeout, "device_read: timeout after " + std::to_string(offset) + " bytes");
    }
  }
}

Status Vxi11Device::GenericCall(Vxi11Procedure procedure, const char* name,
                                std::span<const uint8_t>* results) {
  if (const Status status = CheckOpen(name); status != kSuccess) return status;
  // Generic parameter layout: link id, flags, lock timeout, then the I/O timeout.
  const uint32_t words[] = {
      static_cast<uint32_t>(m_linkId),
      0,  // flags
      0,  // lock_timeout
      m_ioTimeoutMs,
  };
  return CoreCall(procedure, name, {words, std::nullopt}, ReplyDeadline(After(m_now(), m_ioTimeoutMs)),
                  results);
}

Status Vxi11Device::ReadStatusByte(uint8_t* statusByte) {
  std::span<const uint8_t> results;
  if (const Status status = GenericCall(Vxi11Procedure::DeviceReadStb, "device_readstb", &results);
      status != kSuccess) {
    return status;
  }
  XdrReader reader(results);
  int32_t deviceError = 0;
  uint32_t value = 0;
  if (!reader.GetInt32(&deviceError)) return Malformed("device_readstb");
  if (deviceError != 0) return DeviceFailure("device_readstb", deviceError);
  // A status byte above 0xFF cannot be stored in statusByte and is treated as malformed.
  if (!reader.GetUint32(&value) || value > 0xFF) return Malformed("device_readstb");
  *statusByte = static_cast<uint8_t>(value);
  return kSuccess;
}

Status Vxi11Device::Trigger() {
  std::span<const uint8_t> results;
  const Status status = GenericCall(Vxi11Procedure::DeviceTrigger, "device_trigger", &results);
  return status != kSuccess ? status : ErrorReply("device_trigger", results);
}

Status Vxi11Device::Clear() {
  std::span<const uint8_t> results;
  const Status status = GenericCall(Vxi11Procedure::DeviceClear, "device_clear", &results);
  return status != kSuccess ? status : ErrorReply("device_clear", results);
}

Status Vxi11Device::Lock(uint32_t timeoutMs) {
  if (const Status status = CheckOpen("device_lock"); status != kSuccess) return status;
  // A timeoutMs of 0 sets no wait flag, so another link's lock fails at once. The reply deadline
  // is extended by the same timeout.
  const uint32_t words[] = {
      static_cast<uint32_t>(m_linkId),
      static_cast<uint32_t>(timeoutMs > 0 ? kVxi11FlagWaitLock : 0),
      timeoutMs,
  };
  std::span<const uint8_t> results;
  Status status = CoreCall(Vxi11Procedure::DeviceLock, "device_lock", {words, std::nullopt},
                           ReplyDeadline(After(m_now(), timeoutMs)), &results);
  if (status == kSuccess) status = ErrorReply("device_lock", results);
  if (status == kSuccess) m_locked = true;
  return status;
}

Status Vxi11Device::Unlock() {
  // Cleared before anything else, so the device counts as unlocked even when the call below fails.
  m_locked = false;
  if (const Status status = CheckOpen("device_unlock"); status != kSuccess) return status;
  const uint32_t linkId = static_cast<uint32_t>(m_linkId);
  std::span<const uint8_t> results;
  const Status status = CoreCall(Vxi11Procedure::DeviceUnlock, "device_unlock", {{&linkId, 1}, std::nullopt},
                                 ReplyDeadline(After(m_now(), m_ioTimeoutMs)), &results);
  return status != kSuccess ? status : ErrorReply("device_unlock", results);
}

}  // namespace visa
