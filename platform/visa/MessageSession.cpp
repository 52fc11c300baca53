/*
 * Implements a message-based instrument session over a Transport. Initialize opens the transport
 * and a ResourceLock, and later calls run inside Entered with a Use kind. Attribute reads and
 * writes look up a static table of rows keyed by attribute id and a bit mask of resource kinds.
 * Writes go through WriteBytes, which probes the connection before a new message starts.
 * m_midMessage and m_connectionChecked carry state between writes, reads and DiscardInput. Finish
 * and FinishHr record the outcome as the last status, and Close ends the transport only in the
 * process that opened it.
 */
#include "platform/visa/MessageSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "platform/visa/FdIo.h"
#include "platform/visa/Transports.h"
#include "platform/visa/VisaError.h"

namespace visa {
namespace {

constexpr std::string_view kManufacturerName = "tvorx4n VISA";
constexpr uint16_t kManufacturerId = 0;        // no VXIbus manufacturer ID assigned
constexpr uint32_t kSpecVersion = 0x00500800;  // VISA 5.8
constexpr uint32_t kImplVersion = 0x00100000;  // 1.0
constexpr uint32_t kMinConnectMs = 2000;       // a connection gets at least this long
constexpr uint32_t kMaxQueueLengthLimit = 0xFFFF;

// *out is written only on success, so a caller's earlier value survives a failed allocation.
[[nodiscard]] HRESULT OutString(std::string_view text, BSTR* out) {
  BSTR copy = com::BstrFromUtf8(text);
  if (!copy) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

// Bytes still missing from a UTF-8 sequence that the end of data cuts.
size_t MissingUtf8Bytes(const std::vector<uint8_t>& data) {
  // Walks back at most four bytes past continuation bytes to the lead byte, then compares the
  // length that lead implies with the bytes present. For data ending E2 82, back is 2 and the lead
  // needs 3, so 1 byte is missing. An ASCII byte, or a lead of F8 or above, counts as complete,
  // and four continuation bytes in a row give 0.
  const size_t n = data.size();
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    const uint8_t b = data[n - back];
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    const size_t need = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? need - back : 0;
  }
  return 0;
}

// Chooses the VARIANT type that GetAttribute returns and the range that ValueFor accepts.
enum class AttrType : uint8_t { kBool, kUint8, kUint16, kUint32, kString };

// One bit per resource kind, so the kinds must number at most eight to fit the uint8_t masks
// below.
constexpr uint8_t KindBit(ResourceKind kind) {
  return static_cast<uint8_t>(1u << static_cast<unsigned>(kind));
}
constexpr uint8_t kAnyKind = 0xFF;
constexpr uint8_t kAsrl = KindBit(ResourceKind::kAsrlInstr);
constexpr uint8_t kSocket = KindBit(ResourceKind::kTcpipSocket);
// kTcpip matches both socket and INSTR resources; kLanInstr, below, matches INSTR alone.
constexpr uint8_t kTcpip = kSocket | KindBit(ResourceKind::kTcpipInstr);
constexpr uint8_t kLanInstr = KindBit(ResourceKind::kTcpipInstr);

// The value of a VARIANT for an attribute of the type: a 32-bit value keeps
// its bits whether it came signed or unsigned.
bool ValueFor(AttrType type, const VARIANT& value, uint64_t& out) {
  com::Variant wide;
  // Every numeric form, string forms included, is widened to a 64-bit signed integer first; what
  // cannot be converted is refused.
  if (FAILED(VariantChangeType(wide.Get(), &value, 0, VT_I8))) return false;
  const int64_t v = wide->llVal;
  switch (type) {
    case AttrType::kBool:
      out = v != 0;
      return true;
    case AttrType::kUint8:
      // Negative values down to the signed minimum are taken as their unsigned bits: -1 becomes
      // 0xFF here, 0xFFFF at 16 bits and 0xFFFFFFFF at 32 bits.
      if (v < -128 || v > 0xFF) return false;
      out = static_cast<uint8_t>(v);
      return true;
    case AttrType::kUint16:
      if (v < -32768 || v > 0xFFFF) return false;
      out = static_cast<uint16_t>(v);
      return true;
    case AttrType::kUint32:
      if (v < INT32_MIN || v > 0xFFFFFFFFLL) return false;
      out = static_cast<uint32_t>(v);
      return true;
    case AttrType::kString:
      // String attributes cannot be set through this conversion.
      return false;
  }
  return false;
}

}  // namespace

// A row for one attribute: number answers numeric types, text answers kString, and kinds restricts
// which resources have it.
struct MessageSession::AttributeRow {
  AttributeId id;
  AttrType type;
  uint8_t kinds;  // resource kinds that have the attribute
  uint64_t (*number)(const MessageSession&);
  std::string (*text)(const MessageSession&);
  // Null for a read-only attribute; the value is already within the type.
  Status (*set)(MessageSession&, uint64_t, std::string&);
};

// Builds the row for one uint16_t or uint32_t field of SerialSettings. Its setter changes that
// field in a copy and passes it to ApplySerial, so m_settings.serial changes only when the
// transport accepts the new settings.
template <auto Field>
constexpr MessageSession::AttributeRow MessageSession::SerialRow(AttributeId id) {
  using Value = std::remove_cvref_t<decltype(std::declval<SerialSettings&>().*Field)>;
  static_assert(std::is_same_v<Value, uint16_t> || std::is_same_v<Value, uint32_t>);
  constexpr AttrType kType = std::is_same_v<Value, uint16_t> ? AttrType::kUint16 : AttrType::kUint32;
  return {id,
          kType,
          kAsrl,
          [](const MessageSession& s) -> uint64_t { return s.m_settings.serial.*Field; },
          nullptr,
          [](MessageSession& s, uint64_t v, std::string& detail) {
            SerialSettings serial = s.m_settings.serial;
            serial.*Field = static_cast<Value>(v);
            return s.ApplySerial(serial, detail);
          }};
}

// A static table scanned in order by GetAttribute and SetAttribute; the first row whose id matches
// and whose kinds include the session's kind is used.
std::span<const MessageSession::AttributeRow> MessageSession::Attributes() {
  using S = MessageSession;
  using Row = AttributeRow;
  static constexpr Row kRows[] = {
      {kAttrResourceClass, AttrType::kString, kAnyKind, nullptr,
       [](const S& s) { return std::string(s.m_resource.ResourceClass()); }, nullptr},
      {kAttrResourceName, AttrType::kString, kAnyKind, nullptr, [](const S& s) { return s.m_canonicalName; },
       nullptr},
      {kAttrResourceManufacturerName, AttrType::kString, kAnyKind, nullptr,
       [](const S&) { return std::string(kManufacturerName); }, nullptr},
      {kAttrInterfaceInstanceName, AttrType::kString, kAnyKind, nullptr,
       [](const S& s) { return s.m_resource.InterfaceName(); }, nullptr},
      {kAttrResourceManufacturerId, AttrType::kUint16, kAnyKind,
       [](const S&) -> uint64_t { return kManufacturerId; }, nullptr, nullptr},
      {kAttrResourceSpecVersion, AttrType::kUint32, kAnyKind,
       [](const S&) -> uint64_t { return kSpecVersion; }, nullptr, nullptr},
      {kAttrResourceImplVersion, AttrType::kUint32, kAnyKind,
       [](const S&) -> uint64_t { return kImplVersion; }, nullptr, nullptr},
      {kAttrResourceLockState, AttrType::kUint32, kAnyKind,
       [](const S& s) -> uint64_t { return s.m_lock ? s.m_lock->State() : 0u; }, nullptr, nullptr},
      {kAttrInterfaceType, AttrType::kUint16, kAnyKind,
       [](const S& s) -> uint64_t { return s.m_resource.InterfaceType(); }, nullptr, nullptr},
      {kAttrInterfaceNumber, AttrType::kUint16, kAnyKind,
       [](const S& s) -> uint64_t { return s.m_resource.board; }, nullptr, nullptr},
      {kAttrTimeout, AttrType::kUint32, kAnyKind, [](const S& s) -> uint64_t { return s.m_settings.timeout; },
       nullptr,
       [](S& s, uint64_t v, std::string&) {
         s.m_settings.timeout = static_cast<uint32_t>(v);
         return kSuccess;
       }},
      {kAttrTermChar, AttrType::kUint8, kAnyKind,
       [](const S& s) -> uint64_t { return s.m_settings.termChar; }, nullptr,
       [](S& s, uint64_t v, std::string& detail) {
         // A serial port keeps its own copy of the termination character in its settings. The
         // transport must accept the change first, and when it refuses, the session's value stays
         // as it was.
         if (s.m_resource.kind == ResourceKind::kAsrlInstr) {
           SerialSettings serial = s.m_settings.serial;
           serial.termChar = static_cast<uint8_t>(v);
           if (Status st = s.ApplySerial(serial, detail); st != kSuccess) return st;
         }
         s.m_settings.termChar = static_cast<uint8_t>(v);
         return kSuccess;
       }},
      {kAttrTermCharEnabled, AttrType::kBool, kAnyKind,
       [](const S& s) -> uint64_t { return s.m_settings.termCharEnabled; }, nullptr,
       [](S& s, uint64_t v, std::string&) {
         s.m_settings.termCharEnabled = v != 0;
         return kSuccess;
       }},
      {kAttrSendEndEnabled, AttrType::kBool, kAnyKind,
       [](const S& s) -> uint64_t { return s.m_settings.sendEndEnabled; }, nullptr,
       [](S& s, uint64_t v, std::string&) {
         s.m_settings.sendEndEnabled = v != 0;
         return kSuccess;
       }},
      {kAttrIoProtocol, AttrType::kUint16, kAnyKind, [](const S&) -> uint64_t { return PROT_NORMAL; },
       nullptr,
       [](S&, uint64_t v, std::string& detail) {
         // Only the normal protocol is accepted; any other value fails and nothing changes.
         if (v == PROT_NORMAL) return kSuccess;
         detail = "this resource speaks the normal protocol only";
         return kErrorUnsupportedAttributeState;
       }},
      {kAttrMaxQueueLength, AttrType::kUint32, kAnyKind,
       [](const S& s) -> uint64_t {
         // The queue length is read and written under the event lock, which the event code also
         // holds while it uses the value.
         EventScope lock(s);
         return s.m_maxQueueLength;
       },
       nullptr,
       [](S& s, uint64_t v, std::string& detail) {
         if (v == 0 || v > kMaxQueueLengthLimit) {
           detail = "the queue length must be 1 to 65535";
           return kErrorUnsupportedAttributeState;
         }
         EventScope lock(s);
         s.m_maxQueueLength = static_cast<uint32_t>(v);
         return kSuccess;
       }},
      SerialRow<&SerialSettings::baud>(kAttrAsrlBaud),
      SerialRow<&SerialSettings::dataBits>(kAttrAsrlDataBits),
      SerialRow<&SerialSettings::parity>(kAttrAsrlParity),
      SerialRow<&SerialSettings::stopBits>(kAttrAsrlStopBits),
      SerialRow<&SerialSettings::flowControl>(kAttrAsrlFlowControl),
      SerialRow<&SerialSettings::endIn>(kAttrAsrlEndIn),
      SerialRow<&SerialSettings::endOut>(kAttrAsrlEndOut),
      {kAttrTcpipHostname, AttrType::kString, kTcpip, nullptr, [](const S& s) { return s.m_resource.host; },
       nullptr},
      {kAttrTcpipPort, AttrType::kUint16, kSocket, [](const S& s) -> uint64_t { return s.m_resource.port; },
       nullptr, nullptr},
      {kAttrTcpipDeviceName, AttrType::kString, kLanInstr, nullptr,
       [](const S& s) { return s.m_resource.deviceName; }, nullptr},
  };
  // A span over the static array, valid for the life of the program.
  return kRows;
}

std::span<const com::InterfaceEntry> MessageSession::InterfaceMap() {
  static constexpr com::InterfaceEntry kMap[] = {
      com::Entry<MessageSession, IMessage>(),          com::Entry<MessageSession, IVisaSession, IMessage>(),
      com::Entry<MessageSession, IEventManager>(),     com::Entry<MessageSession, IMessageInput>(),
      com::Entry<MessageSession, ISupportErrorInfo>(),
  };
  return kMap;
}

// The last status is stored for any result, success or failure; only a failure also sets the error
// info.
HRESULT MessageSession::FinishHr(HRESULT hr, std::string_view text, const IID& iid) {
  m_lastStatus.store(hr, std::memory_order_relaxed);
  return FAILED(hr) ? ReportHresult(hr, text, iid) : hr;
}

HRESULT MessageSession::CheckOpen(const IID& iid) {
  std::lock_guard lock(m_mutex);
  // Refuses with kErrorInvalidObject, so the caller receives "the session is closed".
  if (!m_open.load(std::memory_order_relaxed)) return Refuse(kErrorInvalidObject, iid);
  return S_OK;
}

HRESULT MessageSession::Refuse(Status status, const IID& iid) {
  // The message is chosen by status: held by another session, lock state unknown (with the lock's
  // own detail), or closed.
  if (status == kErrorResourceLocked)
    return Finish(status, "another session holds a lock on " + m_canonicalName, iid);
  if (status == kErrorSystem && m_lock)
    return Finish(
        status,
        "cannot tell whether another session holds a lock on " + m_canonicalName + ": " + m_lock->Detail(),
        iid);
  return Finish(status, "the session is closed", iid);
}

HRESULT MessageSession::EnterFromOtherProcess(const os::ProcessKey& caller, const IID& iid) {
  // A process other than the last one to adopt the transport resets the per-connection flags, and
  // the new caller is remembered. Adopt is then called on every entry.
  if (m_adoptedBy != caller) {
    // What the opener's threads left half done is not this process's.
    m_connectionChecked = false;
    m_midMessage = false;
    m_adoptedBy = caller;
  }
  const IoStatus io = m_transport->Adopt();
  if (io == IoStatus::kSuccess) return S_OK;
  return Finish(StatusFromIo(io), m_canonicalName + ": " + m_transport->ErrorDetail(), iid);
}

HRESULT MessageSession::Initialize(const Resource& resource, AccessMode mode, LONG openTimeout) {
  return Guarded(IID_IVisaSession, [&]() -> HRESULT {
    std::lock_guard lock(m_mutex);
    if (m_open) return Finish(kErrorInvalidObject, "the session is already open", IID_IVisaSession);
    m_resource = resource;
    m_canonicalName = resource.Canonical();
    // A negative LONG becomes a large unsigned value, so kTimeoutInfinite can arrive as -1.
    const auto openMs = static_cast<uint32_t>(openTimeout);
    TransportOptions options;
    options.openDeadline =
        Deadline::After(openMs == kTimeoutInfinite ? openMs : std::max(openMs, kMinConnectMs));
    options.serial = m_settings.serial;
    IoStatus io = IoStatus::kIoError;
    std::string detail;
    m_transport = OpenTransport(resource, options, io, detail);
    if (!m_transport) return Finish(StatusFromIo(io), m_canonicalName + ": " + detail, IID_IVisaSession);

    // The lock is opened for every session. When it cannot be, m_lockProblem keeps the reason, and
    // it matters only when a lock is requested here or later in LockRsrc.
    m_lock = ResourceLock::Open(m_canonicalName, m_lockProblem);
    if (mode == EXCLUSIVE_LOCK || mode == SHARED_LOCK) {
      Status status = kErrorSystem;
      if (m_lock) {
        std::string key;
        status = m_lock->Lock(mode == EXCLUSIVE_LOCK, Deadline::After(openMs), {}, key);
        detail = m_lock->Detail();
      } else {
        detail = m_lockProblem;
      }
      // Negative statuses are errors; positive warnings go through. Both the lock and the
      // transport are released so that the session stays closed.
      if (status < 0) {
        m_lock.reset();
        m_transport.reset();
        return Finish(status, m_canonicalName + ": " + detail, IID_IVisaSession);
      }
    }
    m_connectionChecked = false;
    m_midMessage = false;
    // Close compares the caller with this to decide whether the connection is really ended.
    m_owner = os::ThisProcess();
    m_open = true;
    return Finish(kSuccess, {}, IID_IVisaSession);
  });
}

// ---------------------------------------------------------------- IVisaSession

HRESULT MessageSession::get_ResourceName(BSTR* pVal) {
  if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
  return Entered(IID_IVisaSession, Use::kSettings, [&]() -> HRESULT {
    return FinishHr(OutString(m_canonicalName, pVal), "out of memory", IID_IVisaSession);
  });
}

HRESULT MessageSession::get_ResourceClass(BSTR* pVal) {
  if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
  return Entered(IID_IVisaSession, Use::kSettings, [&]() -> HRESULT {
    return FinishHr(OutString(m_resource.ResourceClass(), pVal), "out of memory", IID_IVisaSession);
  });
}

HRESULT MessageSession::get_ResourceManufacturerName(BSTR* pVal) {
  if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
  return Entered(IID_IVisaSession, Use::kSettings, [&]() -> HRESULT {
    return FinishHr(OutString(kManufacturerName, pVal), "out of memory", IID_IVisaSession);
  });
}

template <class T, class Get>
HRESULT MessageSession::ReadSetting(T* out, const IID& iid, Get get) {
  if (!out) return ReportHresult(E_POINTER, "null pointer", iid);
  return Entered(iid, Use::kSettings, [&] {
    *out = get();
    return Finish(kSuccess, {}, iid);
  });
}

template <class Change>
HRESULT MessageSession::ChangeSetting(const IID& iid, Change change) {
  return Entered(iid, Use::kSettings, [&] {
    change();
    return Finish(kSuccess, {}, iid);
  });
}

HRESULT MessageSession::get_ResourceManufacturerID(SHORT* pVal) {
  return ReadSetting(pVal, IID_IVisaSession, [&] { return static_cast<SHORT>(kManufacturerId); });
}

HRESULT MessageSession::get_HardwareInterfaceName(BSTR* pVal) {
  if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
  return Entered(IID_IVisaSession, Use::kSettings, [&]() -> HRESULT {
    return FinishHr(OutString(m_resource.InterfaceName(), pVal), "out of memory", IID_IVisaSession);
  });
}

HRESULT MessageSession::get_HardwareInterfaceType(SHORT* pVal) {
  return ReadSetting(pVal, IID_IVisaSession, [&] { return static_cast<SHORT>(m_resource.InterfaceType()); });
}

HRESULT MessageSession::get_HardwareInterfaceNumber(SHORT* pVal) {
  return ReadSetting(pVal, IID_IVisaSession, [&] { return static_cast<SHORT>(m_resource.board); });
}

HRESULT MessageSession::get_Timeout(LONG* pVal) {
  // Without the mutex: every operation of the driver's session asks, and a
  // read waiting on another thread does not hold the answer up.
  if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
  // Acquire pairs with the store that opened the session, so a session seen as open shows its
  // settings.
  if (!m_open.load(std::memory_order_acquire))
    return Finish(kErrorInvalidObject, "the session is closed", IID_IVisaSession);
  *pVal = static_cast<LONG>(m_settings.timeout.load(std::memory_order_relaxed));
  return Finish(kSuccess, {}, IID_IVisaSession);
}

HRESULT MessageSession::put_Timeout(LONG newVal) {
  return ChangeSetting(IID_IVisaSession, [&] { m_settings.timeout = static_cast<uint32_t>(newVal); });
}

HRESULT MessageSession::get_LastStatus(HRESULT* pVal) {
  // Read without entering the session, so it answers even after Close.
  if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
  *pVal = m_lastStatus.load();
  return S_OK;
}

HRESULT MessageSession::GetAttribute(LONG attribute, VARIANT* pAttrState) {
  if (!pAttrState) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
  return Entered(IID_IVisaSession, Use::kSettings, [&]() -> HRESULT {
    const auto id = static_cast<AttributeId>(attribute);
    for (const AttributeRow& row : Attributes()) {
      // A row for another kind is skipped, so the TCPIP port asked of a serial session ends as
      // kErrorUnsupportedAttribute.
      if (row.id != id || (row.kinds & KindBit(m_resource.kind)) == 0) continue;
      VARIANT value;
      VariantInit(&value);
      if (row.type == AttrType::kString) {
        value.bstrVal = com::BstrFromUtf8(row.text(*this));
        if (!value.bstrVal) return FinishHr(E_OUTOFMEMORY, "out of memory", IID_IVisaSession);
        value.vt = VT_BSTR;
      } else {
        const uint64_t v = row.number(*this);
        switch (row.type) {
          case AttrType::kBool:
            value.vt = VT_BOOL;
            value.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
            break;
          case AttrType::kUint8:
            value.vt = VT_UI1;
            value.bVal = static_cast<BYTE>(v);
            break;
          case AttrType::kUint16:
            value.vt = VT_UI2;
            value.uiVal = static_cast<USHORT>(v);
            break;
          // kUint32 rows; kString rows take the other branch.
          default:
            value.vt = VT_UI4;
            value.ulVal = static_cast<ULONG>(v);
            break;
        }
      }
      *pAttrState = value;
      return Finish(kSuccess, {}, IID_IVisaSession);
    }
    return Finish(kErrorUnsupportedAttribute, "attribute " + std::to_string(id) + " on " + m_canonicalName,
                  IID_IVisaSession);
  });
}

HRESULT MessageSession::SetAttribute(LONG attribute, VARIANT attrState) {
  return Entered(IID_IVisaSession, Use::kSettings, [&]() -> HRESULT {
    std::string detail;
    const auto id = static_cast<AttributeId>(attribute);
    for (const AttributeRow& row : Attributes()) {
      if (row.id != id || (row.kinds & KindBit(m_resource.kind)) == 0) continue;
      // Read-only attributes are refused before the value is converted.
      if (!row.set) return Finish(kErrorAttributeReadOnly, {}, IID_IVisaSession);
      uint64_t value = 0;
      if (!ValueFor(row.type, attrState, value))
        return Finish(kErrorUnsupportedAttributeState, "the value does not fit the attribute",
                      IID_IVisaSession);
      // The setter receives a value already inside the row's range and may fill detail with a
      // reason.
      const Status status = row.set(*this, value, detail);
      return Finish(status, detail, IID_IVisaSession);
    }
    return Finish(kErrorUnsupportedAttribute, "attribute " + std::to_string(id) + " on " + m_canonicalName,
                  IID_IVisaSession);
  });
}

Status MessageSession::ApplySerial(const SerialSettings& settings, std::string& detail) {
  // The settings are stored only after the transport accepts them, so a rejected change leaves the
  // old ones in force.
  const IoStatus io = m_transport->Configure(settings);
  if (io != IoStatus::kSuccess) {
    detail = m_transport->ErrorDetail();
    return StatusFromIo(io);
  }
  m_settings.serial = settings;
  return kSuccess;
}

HRESULT MessageSession::LockRsrc(AccessMode type, LONG lockTimeout, BSTR requestedKey, BSTR* accessKey) {
  if (!accessKey) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
  *accessKey = nullptr;
  return Entered(IID_IVisaSession, Use::kSettings, [&]() -> HRESULT {
    if (type != EXCLUSIVE_LOCK && type != SHARED_LOCK)
      return Finish(kErrorInvalidLockType, "the lock type is exclusive (1) or shared (2)", IID_IVisaSession);
    if (!m_lock) return Finish(kErrorSystem, m_lockProblem, IID_IVisaSession);
    std::string key;
    const Deadline deadline = Deadline::After(static_cast<uint32_t>(lockTimeout));
    // State 1 is an exclusive lock held. The device is locked only when this call first takes
    // exclusive access, not when it nests another exclusive level.
    const bool firstExclusive = type == EXCLUSIVE_LOCK && m_lock->State() != 1u;
    const Status status =
        m_lock->Lock(type == EXCLUSIVE_LOCK, deadline, com::Utf8FromBstr(requestedKey), key);
    if (status < 0) return Finish(status, m_canonicalName + ": " + m_lock->Detail(), IID_IVisaSession);
    // A device that locks itself (VXI-11) is locked too, once per exclusive lock.
    if (firstExclusive) {
      const IoStatus io = m_transport->Lock(deadline);
      if (io != IoStatus::kSuccess) {
        (void)m_lock->Unlock();
        return Finish(StatusFromIo(io), m_canonicalName + ": " + m_transport->ErrorDetail(),
                      IID_IVisaSession);
      }
    }
    BSTR out = com::BstrFromUtf8(key);
    if (!out) {
      // The undo runs in reverse order: the device lock first, then the resource lock.
      if (firstExclusive) (void)m_transport->Unlock();
      (void)m_lock->Unlock();
      return FinishHr(E_OUTOFMEMORY, "out of memory", IID_IVisaSession);
    }
    *accessKey = out;
    // The lock's own status is passed on, which may be a success warning and not kSuccess.
    return Finish(status, {}, IID_IVisaSession);
  });
}

HRESULT MessageSession::UnlockRsrc() {
  return Entered(IID_IVisaSession, Use::kSettings, [&]() -> HRESULT {
    if (!m_lock) return Finish(kErrorSessionNotLocked, {}, IID_IVisaSession);
    const bool wasExclusive = m_lock->State() == 1u;
    const Status status = m_lock->Unlock();
    // The device is unlocked only when the last exclusive level is gone; a nested exclusive lock
    // still leaves State() at 1.
    if (status >= 0 && wasExclusive && m_lock->State() != 1u) {
      const IoStatus io = m_transport->Unlock();
      if (io != IoStatus::kSuccess)
        return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IVisaSession);
    }
    return Finish(status, m_lock->Detail(), IID_IVisaSession);
  });
}

HRESULT MessageSession::Close() {
  std::vector<Handler> dropped;
  HRESULT hr;
  {
    const os::ProcessKey caller = os::ThisProcess();
    std::lock_guard lock(m_mutex);
    if (!m_open) return Finish(kErrorInvalidObject, "the session is closed", IID_IVisaSession);
    // Cleared first, under the mutex, so that no call entering after this point finds the session
    // open.
    m_open = false;
    // The opener's close ends what the session holds; another process's
    // lets go of its own copies (the transport's and the lock's
    // destructors), ending nothing of the opener's.
    if (caller == m_owner) m_transport->Close(Deadline::After(m_settings.timeout));
    m_transport.reset();
    m_lock.reset();
    hr = Finish(kSuccess, {}, IID_IVisaSession);
  }
  {
    EventScope lock(*this);
    m_eventsClosed = true;
    // Queued and suspended events and enable flags are dropped, and the handlers are moved out
    // under the event lock.
    m_events.queue.clear();
    m_events.suspended.clear();
    m_events.enabled.clear();
    dropped.swap(m_events.handlers);
  }
  // Wakes threads waiting for an event, so that they see m_eventsClosed and return.
  m_eventArrived.notify_all();
  return hr;  // the handlers are released here, outside the locks
}

// -------------------------------------------------------------------- IMessage

HRESULT MessageSession::get_IOProtocol(IOProtocol* pVal) {
  return ReadSetting(pVal, IID_IMessage, [&] { return PROT_NORMAL; });
}

HRESULT MessageSession::put_IOProtocol(IOProtocol newVal) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = newVal;
  // Goes through SetAttribute, so the same check and failure status apply as for the attribute.
  return SetAttribute(static_cast<LONG>(kAttrIoProtocol), value);
}

HRESULT MessageSession::get_SendEndEnabled(VARIANT_BOOL* pVal) {
  return ReadSetting(pVal, IID_IMessage,
                     [&] { return m_settings.sendEndEnabled ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT MessageSession::put_SendEndEnabled(VARIANT_BOOL newVal) {
  return ChangeSetting(IID_IMessage, [&] { m_settings.sendEndEnabled = newVal != VARIANT_FALSE; });
}

HRESULT MessageSession::get_TerminationCharacter(BYTE* pVal) {
  return ReadSetting(pVal, IID_IMessage, [&] { return m_settings.termChar; });
}

HRESULT MessageSession::put_TerminationCharacter(BYTE newVal) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_UI1;
  value.bVal = newVal;
  // Goes through SetAttribute so that a serial port's settings receive the character too.
  return SetAttribute(static_cast<LONG>(kAttrTermChar), value);
}

HRESULT MessageSession::get_TerminationCharacterEnabled(VARIANT_BOOL* pVal) {
  return ReadSetting(pVal, IID_IMessage,
                     [&] { return m_settings.termCharEnabled ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT MessageSession::put_TerminationCharacterEnabled(VARIANT_BOOL newVal) {
  return ChangeSetting(IID_IMessage, [&] { m_settings.termCharEnabled = newVal != VARIANT_FALSE; });
}

HRESULT MessageSession::AssertTrigger(TriggerProtocol protocol) {
  return Entered(IID_IMessage, Use::kIo, [&]() -> HRESULT {
    // Only the four known protocols are accepted; the transport's Trigger itself is not given the
    // protocol.
    if (protocol != TRIG_PROT_DEFAULT && protocol != TRIG_PROT_ON && protocol != TRIG_PROT_OFF &&
        protocol != TRIG_PROT_SYNC)
      return Finish(kErrorInvalidProtocol, "unknown trigger protocol", IID_IMessage);
    const IoStatus io = m_transport->Trigger(Deadline::After(m_settings.timeout));
    return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IMessage);
  });
}

HRESULT MessageSession::Clear() {
  return Entered(IID_IMessage, Use::kIo, [&]() -> HRESULT {
    const IoStatus io = m_transport->Clear(Deadline::After(m_settings.timeout));
    m_midMessage = false;  // a clear ends the message that was open
    return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IMessage);
  });
}

IoResult MessageSession::ReadBytes(size_t count, std::vector<uint8_t>& data, const Deadline& deadline) {
  // Starting from kCountReached, a data vector already holding count bytes returns at once as
  // complete.
  IoResult last{IoStatus::kCountReached, 0};
  while (data.size() < count) {
    const size_t before = data.size();
    // Reads in pieces of at most fdio::kReadChunk, appending to data and trimming it to what each
    // read returned.
    const size_t chunk = std::min(count - before, fdio::kReadChunk);
    data.resize(before + chunk);
    last = m_transport->Read({data.data() + before, chunk}, ReadRule(), deadline);
    data.resize(before + last.count);
    // Stops on anything other than a full piece: the message ended, a timeout, or an error.
    if (last.status != IoStatus::kCountReached) break;
  }
  // A read since the last DiscardInput means the next write must look at the connection again.
  m_connectionChecked = false;
  return last;
}

HRESULT MessageSession::Read(LONG count, SAFEARRAY** pBuffer) {
  if (!pBuffer) return ReportHresult(E_POINTER, "null pointer", IID_IMessage);
  *pBuffer = nullptr;
  return Entered(IID_IMessage, Use::kIo, [&]() -> HRESULT {
    if (count < 0) return Finish(kErrorInvalidParameter, "the count is negative", IID_IMessage);
    std::vector<uint8_t> data;
    IoResult result{IoStatus::kEnd, 0};
    // A count of 0 reads nothing and succeeds with an empty array, since kEnd is taken as success.
    if (count > 0) result = ReadBytes(static_cast<size_t>(count), data, Deadline::After(m_settings.timeout));
    const Status status = StatusFromIo(result.status);
    // Negative statuses fail with no array; success and warnings return the bytes read.
    if (status < 0) return Finish(status, m_transport->ErrorDetail(), IID_IMessage);
    com::SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data.size())));
    if (!array) return FinishHr(E_OUTOFMEMORY, "out of memory", IID_IMessage);
    if (!data.empty()) {
      com::SafeArrayData access(array.Get());
      if (FAILED(access.Result())) return FinishHr(access.Result(), "cannot fill the array", IID_IMessage);
      std::memcpy(access.Data(), data.data(), data.size());
    }
    *pBuffer = array.Detach();
    return Finish(status, {}, IID_IMessage);
  });
}

HRESULT MessageSession::ReadString(LONG count, BSTR* pBuffer) {
  if (!pBuffer) return ReportHresult(E_POINTER, "null pointer", IID_IMessage);
  *pBuffer = nullptr;
  return Entered(IID_IMessage, Use::kIo, [&]() -> HRESULT {
    if (count < 0) return Finish(kErrorInvalidParameter, "the count is negative", IID_IMessage);
    std::vector<uint8_t> data;
    IoResult result{IoStatus::kEnd, 0};
    const Deadline deadline = Deadline::After(m_settings.timeout);
    // One deadline serves the main read and the extra bytes below.
    if (count > 0) result = ReadBytes(static_cast<size_t>(count), data, deadline);
    // A character that the count cuts is completed from the bytes that follow.
    for (int extra = 0; extra < 3 && result.status == IoStatus::kCountReached && MissingUtf8Bytes(data) > 0;
         ++extra)
      result = ReadBytes(data.size() + 1, data, deadline);
    const Status status = StatusFromIo(result.status);
    if (status < 0) return Finish(status, m_transport->ErrorDetail(), IID_IMessage);
    const std::u16string text =
        com::Utf16FromUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    BSTR out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out) return FinishHr(E_OUTOFMEMORY, "out of memory", IID_IMessage);
    *pBuffer = out;
    return Finish(status, {}, IID_IMessage);
  });
}

HRESULT MessageSession::ReadSTB(SHORT* pStatusByte) {
  if (!pStatusByte) return ReportHresult(E_POINTER, "null pointer", IID_IMessage);
  return Entered(IID_IMessage, Use::kIo, [&]() -> HRESULT {
    uint8_t statusByte = 0;
    const IoStatus io = m_transport->ReadStatusByte(statusByte, Deadline::After(m_settings.timeout));
    // The caller's value is written only when the transport read the byte.
    if (io == IoStatus::kSuccess) *pStatusByte = statusByte;
    return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IMessage);
  });
}

// Inline, as CallDeadline below: each is a step of every message that
// WriteFrom and ReadInto move, not a call of its own.
inline HRESULT MessageSession::WriteBytes(std::span<const uint8_t> data, const Deadline& deadline,
                                          LONG* pRetCount) {
  // A message is not begun where it cannot arrive: a peer that has closed is
  // seen first, without waiting, and nothing is sent. (DiscardInput, just
  // before a query, has looked already.)
  if (!m_midMessage && !m_connectionChecked) {
    if (const IoStatus io = m_transport->CheckConnection(); io != IoStatus::kSuccess) {
      if (pRetCount) *pRetCount = 0;
      return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IMessage);
    }
  }
  // The check holds for one write only; a later message starts with a check of its own.
  m_connectionChecked = false;
  const IoResult result = m_transport->Write(data, m_settings.sendEndEnabled, deadline);
  if (pRetCount) *pRetCount = static_cast<LONG>(result.count);
  // A write that succeeded without END leaves the message open, so the next write continues it
  // without checking the connection; a failure or END closes it.
  m_midMessage = result.status == IoStatus::kSuccess && !m_settings.sendEndEnabled;
  return Finish(StatusFromIo(result.status), m_transport->ErrorDetail(), IID_IMessage);
}

// The steady clock counts nanoseconds and its time_point::max() is INT64_MAX
// of them: the numbers IMessageInput passes are the clock's own, and
// INT64_MAX, the deadline that never passes, is Deadline::Never().
static_assert(std::is_same_v<Deadline::Clock::duration, std::chrono::nanoseconds>);
static_assert(Deadline::Clock::time_point::max().time_since_epoch().count() == INT64_MAX);

inline Deadline MessageSession::CallDeadline(int64_t* deadlineNs) const {
  // A null pointer or a zero value uses the session timeout. Any other value is an absolute
  // steady-clock time in nanoseconds.
  const int64_t given = deadlineNs ? *deadlineNs : 0;
  if (given != 0) return Deadline::At(Deadline::Clock::time_point(std::chrono::nanoseconds(given)));
  // A timeout that a signed 32-bit count of milliseconds cannot hold never
  // expires, as the driver's session has always counted it.
  const uint32_t timeout = m_settings.timeout.load(std::memory_order_relaxed);
  const Deadline fixed =
      timeout > static_cast<uint32_t>(INT32_MAX) ? Deadline::Never() : Deadline::After(timeout);
  // A deadline already past stays non-zero: it still lets a read take what is there.
  if (deadlineNs) *deadlineNs = std::max<int64_t>(1, fixed.At().time_since_epoch().count());
  return fixed;
}

HRESULT MessageSession::Write(SAFEARRAY** buffer, LONG count, LONG* pRetCount) {
  if (!buffer || !*buffer) return ReportHresult(E_INVALIDARG, "Write needs an array of bytes", IID_IMessage);
  SAFEARRAY* array = *buffer;
  VARTYPE vt = VT_EMPTY;
  // The element type is compared only when the array reports one; the size and dimension checks
  // apply to every array.
  if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1 ||
      (SUCCEEDED(SafeArrayGetVartype(array, &vt)) && vt != VT_UI1 && vt != VT_I1))
    return ReportHresult(E_INVALIDARG, "Write needs a one-dimensional array of bytes", IID_IMessage);
  // Only the first count elements are sent, and count cannot run past the array.
  if (count < 0 || static_cast<ULONG>(count) > com::ElementCount(array))
    return ReportHresult(E_INVALIDARG, "the count is negative or larger than the array", IID_IMessage);
  return Entered(IID_IMessage, Use::kIo, [&]() -> HRESULT {
    com::SafeArrayData access(array);
    if (FAILED(access.Result())) return FinishHr(access.Result(), "cannot read the array", IID_IMessage);
    // The array stays locked through the write, so the pointer is valid until WriteBytes returns.
    return WriteBytes({static_cast<const uint8_t*>(access.Data()), static_cast<size_t>(count)},
                      Deadline::After(m_settings.timeout), pRetCount);
  });
}

HRESULT MessageSession::WriteString(BSTR buffer, LONG* pRetCount) {
  return Entered(IID_IMessage, Use::kIo, [&]() -> HRESULT {
    // The text is converted to UTF-8 before writing, so the byte count returned can differ from
    // the number of characters.
    const std::string text = com::Utf8FromBstr(buffer);
    return WriteBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                      Deadline::After(m_settings.timeout), pRetCount);
  });
}

HRESULT MessageSession::DiscardInput() {
  return Entered(IID_IMessageInput, Use::kSettings, [&]() -> HRESULT {
    // Whatever the connection holds is dropped, whatever went before: a line
    // that the instrument sent unasked must not answer the next query. The
    // drain also shows a peer that has closed.
    const IoStatus io = m_transport->DiscardInput();
    if (io != IoStatus::kSuccess)
      return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IMessageInput);
    // The drain has just shown the peer open, so the next WriteBytes skips CheckConnection.
    m_connectionChecked = true;
    return S_OK;
  });
}

HRESULT MessageSession::ReadInto(BYTE* buffer, LONG count, int64_t* deadlineNs, LONG* pRetCount) {
  if (pRetCount) *pRetCount = 0;
  if (!buffer && count > 0) return ReportHresult(E_POINTER, "null pointer", IID_IMessage);
  // The deadline is fixed before entering, so any time spent entering the session counts against
  // it.
  const Deadline deadline = CallDeadline(deadlineNs);
  return Entered(IID_IMessage, Use::kIo, [&]() -> HRESULT {
    if (count < 0) return Finish(kErrorInvalidParameter, "the count is negative", IID_IMessage);
    IoResult result{IoStatus::kEnd, 0};
    if (count > 0) result = m_transport->Read({buffer, static_cast<size_t>(count)}, ReadRule(), deadline);
    if (pRetCount) *pRetCount = static_cast<LONG>(result.count);
    m_connectionChecked = false;
    const Status status = StatusFromIo(result.status);
    // Detail is attached only on failure; a warning such as kSuccessMaxCount carries none.
    return Finish(status, status < 0 ? std::string_view(m_transport->ErrorDetail()) : std::string_view(),
                  IID_IMessage);
  });
}

HRESULT MessageSession::WriteFrom(const BYTE* data, LONG count, int64_t* deadlineNs, LONG* pRetCount) {
  if (pRetCount) *pRetCount = 0;
  if ((!data && count > 0) || count < 0)
    return ReportHresult(E_INVALIDARG, "the data is null or the count negative", IID_IMessage);
  const Deadline deadline = CallDeadline(deadlineNs);
  return Entered(IID_IMessage, Use::kIo, [&]() -> HRESULT {
    return WriteBytes({data, static_cast<size_t>(count)}, deadline, pRetCount);
  });
}

HRESULT MessageSession::AbandonReplies(VARIANT_BOOL* newConnection) {
  if (newConnection) *newConnection = VARIANT_FALSE;
  return Entered(IID_IMessage, Use::kIo, [&]() -> HRESULT {
    // Asked before abandoning, since AbandonReplies may replace the connection.
    const bool anew = m_transport->AbandonConnectsAnew();
    if (newConnection) *newConnection = anew ? VARIANT_TRUE : VARIANT_FALSE;
    const IoStatus io = m_transport->AbandonReplies(Deadline::After(m_settings.timeout));
    m_midMessage = false;
    m_connectionChecked = false;
    // A new connection that could not take the device lock again: the
    // session no longer holds its exclusive lock.
    if (io == IoStatus::kLocked && m_lock) {
      // The new connection did not get the device lock back, so every exclusive level of the
      // resource lock is released until State() is no longer 1 or an unlock fails.
      while (m_lock->State() == 1u && m_lock->Unlock() >= 0) {
      }
    }
    return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IMessage);
  });
}

HRESULT MessageSession::AbandonInheritedReplies(VARIANT_BOOL* newConnection) {
  if (newConnection) *newConnection = VARIANT_FALSE;
  return Entered(IID_IMessage, Use::kIo, [&]() -> HRESULT {
    bool anew = false;
    const IoStatus io = m_transport->AbandonInherited(Deadline::After(m_settings.timeout), anew);
    // S_FALSE when the transport cannot do this, with the flags and the out value left as they
    // were.
    if (io == IoStatus::kUnsupported) return S_FALSE;
    if (newConnection) *newConnection = anew ? VARIANT_TRUE : VARIANT_FALSE;
    m_midMessage = false;
    m_connectionChecked = false;
    return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IMessage);
  });
}

HRESULT MessageSession::RepliesStoppable(VARIANT_BOOL* stoppable) {
  if (!stoppable) return ReportHresult(E_POINTER, "null pointer", IID_IMessageInput);
  *stoppable = VARIANT_TRUE;
  return Entered(IID_IMessageInput, Use::kSettings, [&]() -> HRESULT {
    *stoppable = m_transport->StopsRepliesOnTheirWay() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT MessageSession::ConnectsAnewInChild(VARIANT_BOOL* anew) {
  if (!anew) return ReportHresult(E_POINTER, "null pointer", IID_IMessageInput);
  *anew = VARIANT_FALSE;
  return Entered(IID_IMessageInput, Use::kSettings, [&]() -> HRESULT {
    *anew = m_transport->ConnectsAnewInChild() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT MessageSession::InterfaceSupportsErrorInfo(REFIID riid) {
  // IMessageInput is left out, so its errors are not offered as rich error info.
  return (riid == IID_IVisaSession || riid == IID_IMessage || riid == IID_IEventManager) ? S_OK : S_FALSE;
}

}  // namespace visa
