#include "platform/visa/MessageSession.h"

#include <algorithm>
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

constexpr uint32_t kMechQueue = EVENT_QUEUE;
constexpr uint32_t kMechHandler = EVENT_HNDLR;
constexpr uint32_t kMechSuspended = EVENT_SUSPEND_HNDLR;
constexpr uint32_t kMechAll = kMechQueue | kMechHandler | kMechSuspended;
constexpr uint32_t kAllEnabled = static_cast<uint32_t>(ALL_ENABLED_EVENTS);

template <class F>
HRESULT Guarded(const IID& iid, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ReportHresult(E_OUTOFMEMORY, "out of memory", iid);
  } catch (...) {
    return ReportHresult(E_UNEXPECTED, "unexpected failure", iid);
  }
}

HRESULT OutString(std::string_view text, BSTR* out) {
  BSTR copy = com::BstrFromUtf8(text);
  if (!copy) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

// Bytes still missing from a UTF-8 sequence that the end of data cuts.
size_t MissingUtf8Bytes(const std::vector<uint8_t>& data) {
  const size_t n = data.size();
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    const uint8_t b = data[n - back];
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    const size_t need = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? need - back : 0;
  }
  return 0;
}

class VisaEvent final : public com::Object<VisaEvent, IVisaEvent> {
 public:
  explicit VisaEvent(uint32_t type) : m_type(type) {}
  HRESULT get_Type(EventType* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<EventType>(m_type);
    return S_OK;
  }
  HRESULT get_CustomEventType(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<LONG>(m_type);
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }

 private:
  uint32_t m_type;
};

enum class AttrType : uint8_t { kBool, kUint8, kUint16, kUint32, kString };

constexpr uint8_t KindBit(ResourceKind kind) {
  return static_cast<uint8_t>(1u << static_cast<unsigned>(kind));
}
constexpr uint8_t kAnyKind = 0xFF;
constexpr uint8_t kAsrl = KindBit(ResourceKind::kAsrlInstr);
constexpr uint8_t kSocket = KindBit(ResourceKind::kTcpipSocket);
constexpr uint8_t kTcpip = kSocket | KindBit(ResourceKind::kTcpipInstr);
constexpr uint8_t kLanInstr = KindBit(ResourceKind::kTcpipInstr);

// The value of a VARIANT for an attribute of the type: a 32-bit value keeps
// its bits whether it came signed or unsigned.
bool ValueFor(AttrType type, const VARIANT& value, uint64_t& out) {
  com::Variant wide;
  if (FAILED(VariantChangeType(wide.Get(), &value, 0, VT_I8))) return false;
  const int64_t v = wide->llVal;
  switch (type) {
    case AttrType::kBool:
      out = v != 0;
      return true;
    case AttrType::kUint8:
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
      return false;
  }
  return false;
}

}  // namespace

struct MessageSession::AttributeRow {
  AttributeId id;
  AttrType type;
  uint8_t kinds;  // resource kinds that have the attribute
  uint64_t (*number)(const MessageSession&);
  std::string (*text)(const MessageSession&);
  // Null for a read-only attribute; the value is already within the type.
  Status (*set)(MessageSession&, uint64_t, std::string&);
};

template <auto Field>
MessageSession::AttributeRow MessageSession::SerialRow(AttributeId id) {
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

std::span<const MessageSession::AttributeRow> MessageSession::Attributes() {
  using S = MessageSession;
  using Row = AttributeRow;
  static const Row kRows[] = {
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
         if (v == PROT_NORMAL) return kSuccess;
         detail = "this resource speaks the normal protocol only";
         return kErrorUnsupportedAttributeState;
       }},
      {kAttrMaxQueueLength, AttrType::kUint32, kAnyKind,
       [](const S& s) -> uint64_t {
         std::lock_guard lock(s.m_eventMutex);
         return s.m_maxQueueLength;
       },
       nullptr,
       [](S& s, uint64_t v, std::string& detail) {
         if (v == 0 || v > kMaxQueueLengthLimit) {
           detail = "the queue length must be 1 to 65535";
           return kErrorUnsupportedAttributeState;
         }
         std::lock_guard lock(s.m_eventMutex);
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

HRESULT MessageSession::Finish(Status status, std::string_view detail, const IID& iid) {
  const HRESULT hr = ReportStatus(status, detail, iid);
  m_lastStatus.store(hr);
  return hr;
}

HRESULT MessageSession::FinishHr(HRESULT hr, std::string_view text, const IID& iid) {
  m_lastStatus.store(hr);
  return FAILED(hr) ? ReportHresult(hr, text, iid) : hr;
}

Status MessageSession::Usable(bool io, std::string& detail) const {
  if (!m_open) {
    detail = "the session is closed";
    return kErrorInvalidObject;
  }
  if (io && m_lock && m_lock->Excluded()) {
    detail = "another session holds a lock on " + m_canonicalName;
    return kErrorResourceLocked;
  }
  return kSuccess;
}

HRESULT MessageSession::Initialize(const Resource& resource, AccessMode mode, LONG openTimeout) {
  return Guarded(IID_IVisaSession, [&]() -> HRESULT {
    std::lock_guard lock(m_mutex);
    if (m_open) return Finish(kErrorInvalidObject, "the session is already open", IID_IVisaSession);
    m_resource = resource;
    m_canonicalName = resource.Canonical();
    const auto openMs = static_cast<uint32_t>(openTimeout);
    TransportOptions options;
    options.openDeadline =
        Deadline::After(openMs == kTimeoutInfinite ? openMs : std::max(openMs, kMinConnectMs));
    options.serial = m_settings.serial;
    IoStatus io = IoStatus::kIoError;
    std::string detail;
    m_transport = OpenTransport(resource, options, io, detail);
    if (!m_transport) return Finish(StatusFromIo(io), m_canonicalName + ": " + detail, IID_IVisaSession);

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
      if (status < 0) {
        m_lock.reset();
        m_transport.reset();
        return Finish(status, m_canonicalName + ": " + detail, IID_IVisaSession);
      }
    }
    m_open = true;
    return Finish(kSuccess, {}, IID_IVisaSession);
  });
}

// ---------------------------------------------------------------- IVisaSession

HRESULT MessageSession::get_ResourceName(BSTR* pVal) {
  return Guarded(IID_IVisaSession, [&]() -> HRESULT {
    if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IVisaSession);
    return FinishHr(OutString(m_canonicalName, pVal), "out of memory", IID_IVisaSession);
  });
}

HRESULT MessageSession::get_ResourceClass(BSTR* pVal) {
  return Guarded(IID_IVisaSession, [&]() -> HRESULT {
    if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IVisaSession);
    return FinishHr(OutString(m_resource.ResourceClass(), pVal), "out of memory", IID_IVisaSession);
  });
}

HRESULT MessageSession::get_ResourceManufacturerName(BSTR* pVal) {
  return Guarded(IID_IVisaSession, [&]() -> HRESULT {
    if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IVisaSession);
    return FinishHr(OutString(kManufacturerName, pVal), "out of memory", IID_IVisaSession);
  });
}

template <class T, class Get>
HRESULT MessageSession::ReadSetting(T* out, const IID& iid, Get get) {
  if (!out) return ReportHresult(E_POINTER, "null pointer", iid);
  std::lock_guard lock(m_mutex);
  std::string detail;
  if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, iid);
  *out = get();
  return Finish(kSuccess, {}, iid);
}

template <class Change>
HRESULT MessageSession::ChangeSetting(const IID& iid, Change change) {
  std::lock_guard lock(m_mutex);
  std::string detail;
  if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, iid);
  change();
  return Finish(kSuccess, {}, iid);
}

HRESULT MessageSession::get_ResourceManufacturerID(SHORT* pVal) {
  return ReadSetting(pVal, IID_IVisaSession, [&] { return static_cast<SHORT>(kManufacturerId); });
}

HRESULT MessageSession::get_HardwareInterfaceName(BSTR* pVal) {
  return Guarded(IID_IVisaSession, [&]() -> HRESULT {
    if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IVisaSession);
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
  return ReadSetting(pVal, IID_IVisaSession, [&] { return static_cast<LONG>(m_settings.timeout); });
}

HRESULT MessageSession::put_Timeout(LONG newVal) {
  return ChangeSetting(IID_IVisaSession, [&] { m_settings.timeout = static_cast<uint32_t>(newVal); });
}

HRESULT MessageSession::get_LastStatus(HRESULT* pVal) {
  if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
  *pVal = m_lastStatus.load();
  return S_OK;
}

HRESULT MessageSession::GetAttribute(LONG attribute, VARIANT* pAttrState) {
  return Guarded(IID_IVisaSession, [&]() -> HRESULT {
    if (!pAttrState) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IVisaSession);
    const auto id = static_cast<AttributeId>(attribute);
    for (const AttributeRow& row : Attributes()) {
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
  return Guarded(IID_IVisaSession, [&]() -> HRESULT {
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IVisaSession);
    const auto id = static_cast<AttributeId>(attribute);
    for (const AttributeRow& row : Attributes()) {
      if (row.id != id || (row.kinds & KindBit(m_resource.kind)) == 0) continue;
      if (!row.set) return Finish(kErrorAttributeReadOnly, {}, IID_IVisaSession);
      uint64_t value = 0;
      if (!ValueFor(row.type, attrState, value))
        return Finish(kErrorUnsupportedAttributeState, "the value does not fit the attribute",
                      IID_IVisaSession);
      const Status status = row.set(*this, value, detail);
      return Finish(status, detail, IID_IVisaSession);
    }
    return Finish(kErrorUnsupportedAttribute, "attribute " + std::to_string(id) + " on " + m_canonicalName,
                  IID_IVisaSession);
  });
}

Status MessageSession::ApplySerial(const SerialSettings& settings, std::string& detail) {
  const IoStatus io = m_transport->Configure(settings);
  if (io != IoStatus::kSuccess) {
    detail = m_transport->ErrorDetail();
    return StatusFromIo(io);
  }
  m_settings.serial = settings;
  return kSuccess;
}

HRESULT MessageSession::LockRsrc(AccessMode type, LONG lockTimeout, BSTR requestedKey, BSTR* accessKey) {
  return Guarded(IID_IVisaSession, [&]() -> HRESULT {
    if (!accessKey) return ReportHresult(E_POINTER, "null pointer", IID_IVisaSession);
    *accessKey = nullptr;
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IVisaSession);
    if (type != EXCLUSIVE_LOCK && type != SHARED_LOCK)
      return Finish(kErrorInvalidLockType, "the lock type is exclusive (1) or shared (2)", IID_IVisaSession);
    if (!m_lock) return Finish(kErrorSystem, m_lockProblem, IID_IVisaSession);
    std::string key;
    const Deadline deadline = Deadline::After(static_cast<uint32_t>(lockTimeout));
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
      if (firstExclusive) (void)m_transport->Unlock();
      (void)m_lock->Unlock();
      return FinishHr(E_OUTOFMEMORY, "out of memory", IID_IVisaSession);
    }
    *accessKey = out;
    return Finish(status, {}, IID_IVisaSession);
  });
}

HRESULT MessageSession::UnlockRsrc() {
  return Guarded(IID_IVisaSession, [&]() -> HRESULT {
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IVisaSession);
    if (!m_lock) return Finish(kErrorSessionNotLocked, {}, IID_IVisaSession);
    const bool wasExclusive = m_lock->State() == 1u;
    const Status status = m_lock->Unlock();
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
    std::lock_guard lock(m_mutex);
    if (!m_open) return Finish(kErrorInvalidObject, "the session is closed", IID_IVisaSession);
    m_open = false;
    m_transport.reset();
    m_lock.reset();
    hr = Finish(kSuccess, {}, IID_IVisaSession);
  }
  {
    std::lock_guard lock(m_eventMutex);
    m_eventsClosed = true;
    m_queue.clear();
    m_suspended.clear();
    m_enabled.clear();
    dropped.swap(m_handlers);
  }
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
  return Guarded(IID_IMessage, [&]() -> HRESULT {
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(true, detail); s != kSuccess) return Finish(s, detail, IID_IMessage);
    if (protocol != TRIG_PROT_DEFAULT && protocol != TRIG_PROT_ON && protocol != TRIG_PROT_OFF &&
        protocol != TRIG_PROT_SYNC)
      return Finish(kErrorInvalidProtocol, "unknown trigger protocol", IID_IMessage);
    const IoStatus io = m_transport->Trigger(Deadline::After(m_settings.timeout));
    return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IMessage);
  });
}

HRESULT MessageSession::Clear() {
  return Guarded(IID_IMessage, [&]() -> HRESULT {
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(true, detail); s != kSuccess) return Finish(s, detail, IID_IMessage);
    const IoStatus io = m_transport->Clear(Deadline::After(m_settings.timeout));
    return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IMessage);
  });
}

IoResult MessageSession::ReadBytes(size_t count, std::vector<uint8_t>& data, const Deadline& deadline) {
  IoResult last{IoStatus::kCountReached, 0};
  while (data.size() < count) {
    const size_t before = data.size();
    const size_t chunk = std::min(count - before, fdio::kReadChunk);
    data.resize(before + chunk);
    last = m_transport->Read({data.data() + before, chunk}, ReadRule(), deadline);
    data.resize(before + last.count);
    if (last.status != IoStatus::kCountReached) break;
  }
  NoteRead(last.status);
  return last;
}

void MessageSession::NoteRead(IoStatus status) {
  if (status == IoStatus::kEnd || status == IoStatus::kTermChar) m_replyMayBePending = false;
}

HRESULT MessageSession::Read(LONG count, SAFEARRAY** pBuffer) {
  return Guarded(IID_IMessage, [&]() -> HRESULT {
    if (!pBuffer) return ReportHresult(E_POINTER, "null pointer", IID_IMessage);
    *pBuffer = nullptr;
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(true, detail); s != kSuccess) return Finish(s, detail, IID_IMessage);
    if (count < 0) return Finish(kErrorInvalidParameter, "the count is negative", IID_IMessage);
    std::vector<uint8_t> data;
    IoResult result{IoStatus::kEnd, 0};
    if (count > 0) result = ReadBytes(static_cast<size_t>(count), data, Deadline::After(m_settings.timeout));
    const Status status = StatusFromIo(result.status);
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
  return Guarded(IID_IMessage, [&]() -> HRESULT {
    if (!pBuffer) return ReportHresult(E_POINTER, "null pointer", IID_IMessage);
    *pBuffer = nullptr;
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(true, detail); s != kSuccess) return Finish(s, detail, IID_IMessage);
    if (count < 0) return Finish(kErrorInvalidParameter, "the count is negative", IID_IMessage);
    std::vector<uint8_t> data;
    IoResult result{IoStatus::kEnd, 0};
    const Deadline deadline = Deadline::After(m_settings.timeout);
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
  return Guarded(IID_IMessage, [&]() -> HRESULT {
    if (!pStatusByte) return ReportHresult(E_POINTER, "null pointer", IID_IMessage);
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(true, detail); s != kSuccess) return Finish(s, detail, IID_IMessage);
    uint8_t statusByte = 0;
    const IoStatus io = m_transport->ReadStatusByte(statusByte, Deadline::After(m_settings.timeout));
    if (io == IoStatus::kSuccess) *pStatusByte = statusByte;
    return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IMessage);
  });
}

HRESULT MessageSession::WriteBytes(std::span<const uint8_t> data, LONG* pRetCount) {
  return WriteBytes(data, Deadline::After(m_settings.timeout), pRetCount);
}

HRESULT MessageSession::WriteBytes(std::span<const uint8_t> data, const Deadline& deadline, LONG* pRetCount) {
  std::string detail;
  if (Status s = Usable(true, detail); s != kSuccess) return Finish(s, detail, IID_IMessage);
  const IoResult result = m_transport->Write(data, m_settings.sendEndEnabled, deadline);
  if (pRetCount) *pRetCount = static_cast<LONG>(result.count);
  if (result.count > 0) m_replyMayBePending = true;
  return Finish(StatusFromIo(result.status), m_transport->ErrorDetail(), IID_IMessage);
}

Deadline MessageSession::CallDeadline(int64_t deadlineNs) const {
  if (deadlineNs == 0) return Deadline::After(m_settings.timeout);
  if (deadlineNs == INT64_MAX) return Deadline::Never();
  return Deadline::At(Deadline::Clock::time_point(std::chrono::nanoseconds(deadlineNs)));
}

HRESULT MessageSession::Write(SAFEARRAY** buffer, LONG count, LONG* pRetCount) {
  return Guarded(IID_IMessage, [&]() -> HRESULT {
    if (!buffer || !*buffer)
      return ReportHresult(E_INVALIDARG, "Write needs an array of bytes", IID_IMessage);
    SAFEARRAY* array = *buffer;
    VARTYPE vt = VT_EMPTY;
    if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1 ||
        (SUCCEEDED(SafeArrayGetVartype(array, &vt)) && vt != VT_UI1 && vt != VT_I1))
      return ReportHresult(E_INVALIDARG, "Write needs a one-dimensional array of bytes", IID_IMessage);
    if (count < 0 || static_cast<ULONG>(count) > com::ElementCount(array))
      return ReportHresult(E_INVALIDARG, "the count is negative or larger than the array", IID_IMessage);
    std::lock_guard lock(m_mutex);
    com::SafeArrayData access(array);
    if (FAILED(access.Result())) return FinishHr(access.Result(), "cannot read the array", IID_IMessage);
    return WriteBytes({static_cast<const uint8_t*>(access.Data()), static_cast<size_t>(count)}, pRetCount);
  });
}

HRESULT MessageSession::WriteString(BSTR buffer, LONG* pRetCount) {
  return Guarded(IID_IMessage, [&]() -> HRESULT {
    const std::string text = com::Utf8FromBstr(buffer);
    std::lock_guard lock(m_mutex);
    return WriteBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, pRetCount);
  });
}

HRESULT MessageSession::DiscardInput() {
  std::lock_guard lock(m_mutex);
  std::string detail;
  if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IMessageInput);
  // After a whole reply was read, with nothing sent since, nothing can be
  // pending but bytes the transport holds: no need to ask the system.
  if (!m_replyMayBePending && !m_transport->HasBufferedInput()) return S_OK;
  m_transport->DiscardInput();
  return S_OK;
}

HRESULT MessageSession::ReadInto(BYTE* buffer, LONG count, int64_t deadlineNs, LONG* pRetCount) {
  return Guarded(IID_IMessage, [&]() -> HRESULT {
    if (pRetCount) *pRetCount = 0;
    if (!buffer && count > 0) return ReportHresult(E_POINTER, "null pointer", IID_IMessage);
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(true, detail); s != kSuccess) return Finish(s, detail, IID_IMessage);
    if (count < 0) return Finish(kErrorInvalidParameter, "the count is negative", IID_IMessage);
    IoResult result{IoStatus::kEnd, 0};
    if (count > 0)
      result = m_transport->Read({buffer, static_cast<size_t>(count)}, ReadRule(), CallDeadline(deadlineNs));
    if (pRetCount) *pRetCount = static_cast<LONG>(result.count);
    NoteRead(result.status);
    const Status status = StatusFromIo(result.status);
    return Finish(status, status < 0 ? m_transport->ErrorDetail() : std::string(), IID_IMessage);
  });
}

HRESULT MessageSession::WriteFrom(const BYTE* data, LONG count, int64_t deadlineNs, LONG* pRetCount) {
  return Guarded(IID_IMessage, [&]() -> HRESULT {
    if (pRetCount) *pRetCount = 0;
    if ((!data && count > 0) || count < 0)
      return ReportHresult(E_INVALIDARG, "the data is null or the count negative", IID_IMessage);
    std::lock_guard lock(m_mutex);
    return WriteBytes({data, static_cast<size_t>(count)}, CallDeadline(deadlineNs), pRetCount);
  });
}

HRESULT MessageSession::AbandonReplies() {
  return Guarded(IID_IMessage, [&]() -> HRESULT {
    std::lock_guard lock(m_mutex);
    std::string detail;
    if (Status s = Usable(true, detail); s != kSuccess) return Finish(s, detail, IID_IMessage);
    const IoStatus io = m_transport->AbandonReplies(Deadline::After(m_settings.timeout));
    return Finish(StatusFromIo(io), m_transport->ErrorDetail(), IID_IMessage);
  });
}

// --------------------------------------------------------------- IEventManager

uint32_t MessageSession::ResolveEvent(EventType type, LONG customEventType) {
  return type == CUSTOM_EVENT_TYPE ? static_cast<uint32_t>(customEventType) : static_cast<uint32_t>(type);
}

bool MessageSession::SupportsEvent(uint32_t type) const {
  if (type == static_cast<uint32_t>(EVENT_IO_COMPLETION) || type == static_cast<uint32_t>(EVENT_EXCEPTION))
    return true;
  // Service requests come from instruments with a status byte channel.
  return type == static_cast<uint32_t>(EVENT_SERVICE_REQ) &&
         (m_resource.kind == ResourceKind::kTcpipInstr || m_resource.kind == ResourceKind::kUsbInstr ||
          m_resource.kind == ResourceKind::kGpibInstr);
}

HRESULT MessageSession::get_MaximumQueueLength(LONG* pVal) {
  if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IEventManager);
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = GetAttribute(static_cast<LONG>(kAttrMaxQueueLength), &value);
  if (SUCCEEDED(hr)) *pVal = static_cast<LONG>(value.ulVal);
  return hr;
}

HRESULT MessageSession::put_MaximumQueueLength(LONG newVal) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = newVal;
  return SetAttribute(static_cast<LONG>(kAttrMaxQueueLength), value);
}

namespace {

// Checks a mechanism argument: Enable takes one of queue, handler or
// suspended handler, or queue with one handler kind; Disable and Discard
// also take EVENT_ALL_MECH.
bool MechanismFor(EventMechanism mech, bool forEnable, uint32_t& bits) {
  bits = mech == EVENT_ALL_MECH ? (forEnable ? 0u : kMechAll) : static_cast<uint32_t>(mech);
  if (bits == 0 || (bits & ~kMechAll) != 0) return false;
  if (forEnable && (bits & kMechHandler) && (bits & kMechSuspended)) return false;
  return true;
}

}  // namespace

HRESULT MessageSession::EnableEvent(EventType type, EventMechanism mech, LONG customEventType) {
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    {
      std::lock_guard lock(m_mutex);
      std::string detail;
      if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IEventManager);
    }
    const uint32_t event = ResolveEvent(type, customEventType);
    if (!SupportsEvent(event)) return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    uint32_t bits = 0;
    if (!MechanismFor(mech, true, bits)) return Finish(kErrorInvalidMechanism, {}, IID_IEventManager);
    std::vector<Handler> handlers;
    size_t deliver = 0;
    bool already = false;
    {
      std::lock_guard lock(m_eventMutex);
      const bool hasHandler = std::any_of(m_handlers.begin(), m_handlers.end(),
                                          [&](const Handler& h) { return h.type == event; });
      if ((bits & (kMechHandler | kMechSuspended)) && !hasHandler)
        return Finish(kErrorHandlerNotInstalled, {}, IID_IEventManager);
      auto it =
          std::find_if(m_enabled.begin(), m_enabled.end(), [&](const auto& e) { return e.first == event; });
      if (it == m_enabled.end()) it = m_enabled.insert(m_enabled.end(), {event, 0u});
      already = (it->second & bits) != 0;
      if (bits & kMechHandler) it->second &= ~kMechSuspended;
      if (bits & kMechSuspended) it->second &= ~kMechHandler;
      it->second |= bits;
      if (bits & kMechHandler) {  // events held while suspended go to the handlers now
        deliver = static_cast<size_t>(std::count(m_suspended.begin(), m_suspended.end(), event));
        m_suspended.erase(std::remove(m_suspended.begin(), m_suspended.end(), event), m_suspended.end());
        for (const Handler& h : m_handlers)
          if (h.type == event) handlers.push_back(h);
      }
    }
    for (size_t i = 0; i < deliver; ++i) {
      for (const Handler& h : handlers) {
        com::ComPtr<IVisaEvent> object;
        if (SUCCEEDED(com::CreateInstance<VisaEvent>(object.ReleaseAndGetAddressOf(), event)))
          (void)h.handler->HandleEvent(this, object.Get(), h.userHandle);
      }
    }
    return Finish(already ? kSuccessEventEnabled : kSuccess, {}, IID_IEventManager);
  });
}

HRESULT MessageSession::DisableEvent(EventType type, EventMechanism mech, LONG customEventType) {
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    {
      std::lock_guard lock(m_mutex);
      std::string detail;
      if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IEventManager);
    }
    const uint32_t event = ResolveEvent(type, customEventType);
    if (event != kAllEnabled && !SupportsEvent(event))
      return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    uint32_t bits = 0;
    if (!MechanismFor(mech, false, bits)) return Finish(kErrorInvalidMechanism, {}, IID_IEventManager);
    bool any = false;
    std::lock_guard lock(m_eventMutex);
    for (auto& [enabledType, enabledBits] : m_enabled) {
      if (event != kAllEnabled && enabledType != event) continue;
      any = any || (enabledBits & bits) != 0;
      enabledBits &= ~bits;
    }
    return Finish(any ? kSuccess : kSuccessEventDisabled, {}, IID_IEventManager);
  });
}

HRESULT MessageSession::DiscardEvents(EventType type, EventMechanism mech, LONG customEventType) {
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    {
      std::lock_guard lock(m_mutex);
      std::string detail;
      if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IEventManager);
    }
    const uint32_t event = ResolveEvent(type, customEventType);
    if (event != kAllEnabled && !SupportsEvent(event))
      return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    uint32_t bits = 0;
    if (!MechanismFor(mech, false, bits)) return Finish(kErrorInvalidMechanism, {}, IID_IEventManager);
    const auto matches = [&](uint32_t queued) { return event == kAllEnabled || queued == event; };
    size_t removed = 0;
    std::lock_guard lock(m_eventMutex);
    const auto drop = [&](std::deque<uint32_t>& queue) {
      const size_t before = queue.size();
      queue.erase(std::remove_if(queue.begin(), queue.end(), matches), queue.end());
      removed += before - queue.size();
    };
    if (bits & kMechQueue) drop(m_queue);
    if (bits & kMechSuspended) drop(m_suspended);
    return Finish(removed > 0 ? kSuccess : kSuccessQueueEmpty, {}, IID_IEventManager);
  });
}

HRESULT MessageSession::InstallHandler(EventType type, IEventHandler* handler, LONG userHandle,
                                       LONG customEventType) {
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    {
      std::lock_guard lock(m_mutex);
      std::string detail;
      if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IEventManager);
    }
    const uint32_t event = ResolveEvent(type, customEventType);
    if (!SupportsEvent(event)) return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    if (!handler) return Finish(kErrorInvalidHandlerRef, "the handler is null", IID_IEventManager);
    std::lock_guard lock(m_eventMutex);
    m_handlers.push_back({event, com::ComPtr<IEventHandler>(handler), userHandle});
    return Finish(kSuccess, {}, IID_IEventManager);
  });
}

HRESULT MessageSession::UninstallHandler(EventType type, LONG userHandle, LONG customEventType) {
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    {
      std::lock_guard lock(m_mutex);
      std::string detail;
      if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IEventManager);
    }
    const uint32_t event = ResolveEvent(type, customEventType);
    if (!SupportsEvent(event)) return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    com::ComPtr<IEventHandler> released;  // let go outside the lock
    std::lock_guard lock(m_eventMutex);
    auto it = std::find_if(m_handlers.begin(), m_handlers.end(),
                           [&](const Handler& h) { return h.type == event && h.userHandle == userHandle; });
    if (it == m_handlers.end())
      return Finish(kErrorInvalidHandlerRef, "no handler with this user handle", IID_IEventManager);
    released = std::move(it->handler);
    m_handlers.erase(it);
    return Finish(kSuccess, {}, IID_IEventManager);
  });
}

HRESULT MessageSession::WaitOnEvent(LONG timeout, EventType type, LONG customEventType, IVisaEvent** event) {
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    if (event) *event = nullptr;
    {
      std::lock_guard lock(m_mutex);
      std::string detail;
      if (Status s = Usable(false, detail); s != kSuccess) return Finish(s, detail, IID_IEventManager);
    }
    const uint32_t wanted = ResolveEvent(type, customEventType);
    if (wanted != kAllEnabled && !SupportsEvent(wanted))
      return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    const Deadline deadline = Deadline::After(static_cast<uint32_t>(timeout));
    std::unique_lock lock(m_eventMutex);
    const auto queued = [&](uint32_t t) {
      return std::any_of(m_enabled.begin(), m_enabled.end(),
                         [&](const auto& e) { return e.first == t && (e.second & kMechQueue) != 0; });
    };
    const bool enabled = wanted == kAllEnabled
                             ? std::any_of(m_enabled.begin(), m_enabled.end(),
                                           [](const auto& e) { return (e.second & kMechQueue) != 0; })
                             : queued(wanted);
    if (!enabled) return Finish(kErrorNotEnabled, {}, IID_IEventManager);
    uint32_t found = 0;
    for (;;) {
      if (m_eventsClosed) return Finish(kErrorInvalidObject, "the session was closed", IID_IEventManager);
      auto it = std::find_if(m_queue.begin(), m_queue.end(),
                             [&](uint32_t t) { return wanted == kAllEnabled ? queued(t) : t == wanted; });
      if (it != m_queue.end()) {
        found = *it;
        m_queue.erase(it);
        break;
      }
      if (deadline.Expired()) return Finish(kErrorTimeout, "no event arrived", IID_IEventManager);
      if (deadline.Infinite())
        m_eventArrived.wait(lock);
      else
        m_eventArrived.wait_until(lock, deadline.At());
    }
    lock.unlock();
    if (event) {
      const HRESULT hr = com::CreateInstance<VisaEvent>(event, found);
      if (FAILED(hr)) return FinishHr(hr, "out of memory", IID_IEventManager);
    }
    return Finish(kSuccess, {}, IID_IEventManager);
  });
}

void MessageSession::PostEvent(int32_t eventType) {
  const auto event = static_cast<uint32_t>(eventType);
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(m_eventMutex);
    if (m_eventsClosed) return;
    auto it =
        std::find_if(m_enabled.begin(), m_enabled.end(), [&](const auto& e) { return e.first == event; });
    const uint32_t bits = it == m_enabled.end() ? 0u : it->second;
    if ((bits & kMechQueue) && m_queue.size() < m_maxQueueLength) m_queue.push_back(event);
    if (bits & kMechHandler) {
      for (const Handler& h : m_handlers)
        if (h.type == event) handlers.push_back(h);
    } else if ((bits & kMechSuspended) && m_suspended.size() < m_maxQueueLength) {
      m_suspended.push_back(event);
    }
  }
  m_eventArrived.notify_all();
  for (const Handler& h : handlers) {
    com::ComPtr<IVisaEvent> object;
    if (SUCCEEDED(com::CreateInstance<VisaEvent>(object.ReleaseAndGetAddressOf(), event)))
      (void)h.handler->HandleEvent(this, object.Get(), h.userHandle);
  }
}

HRESULT MessageSession::InterfaceSupportsErrorInfo(REFIID riid) {
  return (riid == IID_IVisaSession || riid == IID_IMessage || riid == IID_IEventManager) ? S_OK : S_FALSE;
}

}  // namespace visa
