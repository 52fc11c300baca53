// CVisaComSession: VISA events, asynchronous messaging, triggers and
// register-based access. Each member maps the program's values onto
// VISA-COM's (a value outside its table is refused before anything is sent)
// and forwards to the VISA-COM interface that the open obtained; a resource
// without that interface refuses with a fixed text.
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "io/visacom/VisaComSession.h"
#include "platform/com/SafeArray.h"

namespace {

// The refusal texts below are passed to ReportIo by the members that need an interface or range
// the open session lacks.
constexpr const char kNoRegister[] = "The VISA-COM session does not support register-based operations.";
constexpr const char kNoSharedRegister[] =
    "The VISA-COM session does not support shared memory register-based operations.";
constexpr const char kNoAsync[] = "The VISA-COM session does not support asynchronous messaging operations.";
constexpr const char kNo64Bit[] = "The VISA-COM session does not support 64-bit register-based operations.";
constexpr const char kBadOffset[] =
    "Address space offset is greater than the 32-bit maximum value supported by VISA-COM.";
// Every offset and size is cast to LONG before it reaches VISA-COM; this bound is the largest
// positive LONG, so any value CheckOffset passes keeps its value in that cast.
constexpr uint64_t kMaxOffset = 0x7FFFFFFF;

// VISA event types by VisaEventType value; 3 names none.
constexpr uint32_t kNoEvent = 0;
// Indexed by the numeric VisaEventType value through Lookup: index 3 holds kNoEvent, which
// MapEvent refuses, and any value of 16 or above, or below 0, has no entry at all.
constexpr uint32_t kEventTypes[] = {
    0x3FFF2009, 0xBFFF200A, 0x3FFF200B, kNoEvent,   0xBFFF200E, 0x3FFF2012, 0x3FFF2013, 0x3FFF2014,
    0x3FFF201D, 0x3FFF201E, 0x3FFF2020, 0xBFFF2021, 0x3FFF2036, 0x3FFF2037, 0x3FFF7FFF, 0xFFFFFFFF,
};
// Indexed by VisaEventMechanism; unlike kEventTypes, no entry here is treated as refused, so every
// index from 0 to 3 maps to a value.
constexpr uint32_t kMechanisms[] = {EVENT_QUEUE, EVENT_HNDLR, EVENT_SUSPEND_HNDLR, 0xFFFFFFFF};
// Four entries, so AssertTrigger refuses any VisaTriggerProtocol value outside 0 to 3.
constexpr TriggerProtocol kTriggerProtocols[] = {TRIG_PROT_DEFAULT, TRIG_PROT_ON, TRIG_PROT_OFF,
                                                 TRIG_PROT_SYNC};
// Twelve entries indexed by VisaAddressSpace; MapSpace refuses every value from 12 up and every
// negative one.
constexpr SHORT kAddressSpaces[] = {
    VXI_A16_SPACE,  VXI_A24_SPACE,  VXI_A32_SPACE,  VXI_A64_SPACE,  PXI_CFG_SPACE,  PXI_BAR0_SPACE,
    PXI_BAR1_SPACE, PXI_BAR2_SPACE, PXI_BAR3_SPACE, PXI_BAR4_SPACE, PXI_BAR5_SPACE, PXI_ALLOC_SPACE,
};
// Only three widths exist, so Move refuses a VisaDataWidth of 3 or more even where the enum may
// name a 64-bit width.
constexpr DataWidth kDataWidths[] = {WIDTH_8, WIDTH_16, WIDTH_32};

// The table entry of an enum value, or null when it has none.
template <class Enum, class T, size_t N>
const T* Lookup(Enum value, const T (&table)[N]) {
  // The enum is read through a signed 32-bit index so that a negative value fails the first test
  // instead of wrapping to a huge size_t.
  const auto index = static_cast<int32_t>(value);
  // Bounds check against the array's compile-time length N; for kDataWidths (N = 3) the index 2
  // gives &table[2], while 3 or -1 give null.
  return index >= 0 && static_cast<size_t>(index) < N ? &table[index] : nullptr;
}

// The IRegister members of one element width.
template <class T>
struct Moves;
// Each specialization binds one element width to the IRegister move members, the SAFEARRAY element
// type MoveOutBuffer creates and the member name used in null and copy-failure reports.
template <>
struct Moves<uint8_t> {
  static constexpr auto kIn = &IRegister::MoveIn8;
  static constexpr auto kOut = &IRegister::MoveOut8;
  // MoveOutBuffer creates its vector with this type, so the element size VISA-COM sees matches
  // sizeof(T).
  static constexpr VARTYPE kVt = VT_UI1;
  static constexpr const char* kInName = "MoveIn8";
  static constexpr const char* kOutName = "MoveOut8";
};
template <>
struct Moves<uint16_t> {
  static constexpr auto kIn = &IRegister::MoveIn16;
  static constexpr auto kOut = &IRegister::MoveOut16;
  static constexpr VARTYPE kVt = VT_UI2;
  static constexpr const char* kInName = "MoveIn16";
  static constexpr const char* kOutName = "MoveOut16";
};
template <>
struct Moves<uint32_t> {
  static constexpr auto kIn = &IRegister::MoveIn32;
  static constexpr auto kOut = &IRegister::MoveOut32;
  static constexpr VARTYPE kVt = VT_UI4;
  static constexpr const char* kInName = "MoveIn32";
  static constexpr const char* kOutName = "MoveOut32";
};

// Joins a member name and a message, as in "MoveIn16" + " function failed to copy data into the
// user buffer.".
std::string Text(const char* member, const char* rest) {
  return std::string(member) + rest;
}

}  // namespace

// ------------------------------------------------------------------- mappings

HRESULT CVisaComSession::MapEvent(VisaEventType type, EventType* out) {
  // Lookup filters out-of-range values; the kNoEvent test then refuses the one in-range index that
  // has no VISA-COM event.
  const uint32_t* mapped = Lookup(type, kEventTypes);
  if (!mapped || *mapped == kNoEvent) return ReportIo("Unsupported VISA event type.");
  *out = static_cast<EventType>(*mapped);
  return S_OK;
}

HRESULT CVisaComSession::MapMechanism(VisaEventMechanism mechanism, EventMechanism* out) {
  const uint32_t* mapped = Lookup(mechanism, kMechanisms);
  if (!mapped) return ReportIo("Unsupported VISA event mechanism.");
  *out = static_cast<EventMechanism>(*mapped);
  return S_OK;
}

HRESULT CVisaComSession::MapSpace(VisaAddressSpace space, SHORT* out) {
  const SHORT* mapped = Lookup(space, kAddressSpaces);
  if (!mapped) return ReportIo("Unsupported VISA address space.");
  *out = *mapped;
  return S_OK;
}

HRESULT CVisaComSession::MapWidth(VisaDataWidth width, DataWidth* out) {
  const DataWidth* mapped = Lookup(width, kDataWidths);
  if (!mapped) return ReportIo("Unsupported VISA data width.");
  *out = *mapped;
  return S_OK;
}

// Shared by every register member and by AllocateMemory, where it bounds a size rather than an
// offset; 0x80000000 fails, 0x7FFFFFFF passes.
HRESULT CVisaComSession::CheckOffset(uint64_t offset) {
  return offset > kMaxOffset ? ReportIo(kBadOffset) : S_OK;
}

// The closed test comes first, so a closed session reports not-initialized rather than the
// missing-register text.
HRESULT CVisaComSession::NeedRegister() {
  if (Closed()) return NotInitialized();
  return m_register ? S_OK : ReportIo(kNoRegister);
}

// Always fails: it returns the NeedRegister error when there is one and otherwise the 64-bit
// refusal, so callers see the same precedence as the 32-bit members.
HRESULT CVisaComSession::Refuse64() {
  const HRESULT hr = NeedRegister();
  return FAILED(hr) ? hr : ReportIo(kNo64Bit);
}

// -------------------------------------------------------------- event manager

HRESULT CVisaComSession::SetMaximumQueueLength(int32_t length) {
  // The new length goes to the event manager unchanged; no range is checked here.
  if (Closed()) return NotInitialized();
  return m_eventManager->put_MaximumQueueLength(length);
}

HRESULT CVisaComSession::GetMaximumQueueLength(int32_t* plLength) {
  // The null check precedes the closed check, so a null pointer is reported even on a closed
  // session.
  if (!plLength) return ReportNull("GetMaximumQueueLength", "plLength");
  if (Closed()) return NotInitialized();
  LONG length = 0;
  const HRESULT hr = m_eventManager->get_MaximumQueueLength(&length);
  // The out value is written only when VISA-COM succeeds; on failure *plLength keeps its prior
  // contents.
  if (SUCCEEDED(hr)) *plLength = length;
  return hr;
}

// Shared body of EnableEvent, DisableEvent and DiscardEvents: call is the IEventManager member to
// invoke, and customEventType passes through unchanged.
HRESULT CVisaComSession::ManageEvent(HRESULT (IEventManager::*call)(EventType, EventMechanism, LONG),
                                     VisaEventType type, VisaEventMechanism mechanism,
                                     int32_t customEventType) {
  if (Closed()) return NotInitialized();
  EventType event{};
  EventMechanism mech{};
  HRESULT hr = MapEvent(type, &event);
  // The mechanism is mapped only if the event mapped, so the first failing mapping is the one
  // reported.
  if (SUCCEEDED(hr)) hr = MapMechanism(mechanism, &mech);
  // Invokes the chosen member through the raw interface pointer because a pointer-to-member cannot
  // be applied through the smart pointer.
  return FAILED(hr) ? hr : (m_eventManager.Get()->*call)(event, mech, customEventType);
}

HRESULT CVisaComSession::EnableEvent(VisaEventType type, VisaEventMechanism mechanism,
                                     int32_t customEventType) {
  return ManageEvent(&IEventManager::EnableEvent, type, mechanism, customEventType);
}

HRESULT CVisaComSession::DisableEvent(VisaEventType type, VisaEventMechanism mechanism,
                                      int32_t customEventType) {
  return ManageEvent(&IEventManager::DisableEvent, type, mechanism, customEventType);
}

HRESULT CVisaComSession::DiscardEvents(VisaEventType type, VisaEventMechanism mechanism,
                                       int32_t customEventType) {
  return ManageEvent(&IEventManager::DiscardEvents, type, mechanism, customEventType);
}

// Handlers need no mechanism, so only the event type is mapped; handler and userHandle pass
// straight to the event manager.
HRESULT CVisaComSession::InstallHandler(VisaEventType type, IEventHandler* handler, int32_t userHandle,
                                        int32_t customEventType) {
  if (Closed()) return NotInitialized();
  EventType event{};
  const HRESULT hr = MapEvent(type, &event);
  return FAILED(hr) ? hr : m_eventManager->InstallHandler(event, handler, userHandle, customEventType);
}

HRESULT CVisaComSession::UninstallHandler(VisaEventType type, int32_t userHandle, int32_t customEventType) {
  if (Closed()) return NotInitialized();
  EventType event{};
  const HRESULT hr = MapEvent(type, &event);
  return FAILED(hr) ? hr : m_eventManager->UninstallHandler(event, userHandle, customEventType);
}

HRESULT CVisaComSession::WaitOnEvent(int32_t timeout, VisaEventType type, int32_t customEventType,
                                     IVisaEvent** ppEvent) {
  // Only the event type is translated; timeout and ppEvent pass through unchanged, so the wait and
  // its output come from the event manager.
  if (Closed()) return NotInitialized();
  EventType event{};
  const HRESULT hr = MapEvent(type, &event);
  return FAILED(hr) ? hr : m_eventManager->WaitOnEvent(timeout, event, customEventType, ppEvent);
}

// ------------------------------------------------- asynchronous I/O, triggers

HRESULT CVisaComSession::ReadAsync(BYTE* pBuf, int32_t count, int32_t* jobId) {
  if (!pBuf) return ReportNull("ReadAsync", "pBuf");
  if (Closed()) return NotInitialized();
  // The resource may lack the asynchronous-messaging interface; this is checked only after the
  // session is known to be open.
  if (!m_asyncMessage) return ReportIo(kNoAsync);
  return m_asyncMessage->ReadAsync(count, jobId);
}

// Takes a pointer to the array pointer because VISA-COM may replace the array, as the buffer
// overload below handles.
HRESULT CVisaComSession::WriteAsync(SAFEARRAY** ppsaBuf, int32_t count, int32_t* jobId) {
  if (!ppsaBuf) return ReportNull("WriteAsync", "ppsaBuf");
  if (Closed()) return NotInitialized();
  if (!m_asyncMessage) return ReportIo(kNoAsync);
  return m_asyncMessage->WriteAsync(ppsaBuf, count, jobId);
}

HRESULT CVisaComSession::WriteAsync(const BYTE* pBuf, int32_t count, int32_t* jobId) {
  if (!pBuf) return ReportNull("WriteAsync", "pBuf");
  if (Closed()) return NotInitialized();
  // A negative count yields no array, which the next line reports as out of memory; a count of 0
  // creates an empty vector and skips the copy.
  com::SafeArrayPtr array(count < 0 ? nullptr : SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count)));
  if (!array) return Reporter()->ReportOutOfMemory("Could not allocate SAFEARRAY memory for WriteAsync.");
  // Data is locked and copied only when there are bytes to copy; count bytes are read from pBuf.
  if (count > 0) {
    com::SafeArrayData data(array.Get());
    if (FAILED(data.Result()))
      return ReportIo("WriteAsync function failed to copy data from the user buffer.");
    std::memcpy(data.Data(), pBuf, static_cast<size_t>(count));
  }
  SAFEARRAY* raw = array.Get();
  const HRESULT hr = WriteAsync(&raw, count, jobId);
  if (raw != array.Get()) array.Reset(raw);  // VISA-COM may hand back another array
  return hr;
}

HRESULT CVisaComSession::AssertTrigger(VisaTriggerProtocol protocol) {
  if (Closed()) return NotInitialized();
  // Mapped only after the open check; the result goes to the message interface obtained at open.
  const TriggerProtocol* mapped = Lookup(protocol, kTriggerProtocols);
  if (!mapped) return ReportIo("Unsupported VISA trigger protocol.");
  return m_message->AssertTrigger(*mapped);
}

// ------------------------------------------------------------ register access

template <class Register, class T>
HRESULT CVisaComSession::InN(const char* method, const char* parameter, VisaAddressSpace space,
                             uint64_t offset, T* out, Register read) {
  // Checks run in a fixed order, each only if the previous passed: null output, open session with
  // a register interface, offset bound, then address space.
  if (!out) return ReportNull(method, parameter);
  HRESULT hr = NeedRegister();
  if (SUCCEEDED(hr)) hr = CheckOffset(offset);
  SHORT mapped = 0;
  if (SUCCEEDED(hr)) hr = MapSpace(space, &mapped);
  if (FAILED(hr)) return hr;
  using Raw = std::conditional_t<sizeof(T) == 1, BYTE, std::conditional_t<sizeof(T) == 2, SHORT, LONG>>;
  Raw value{};
  hr = (m_register.Get()->*read)(mapped, static_cast<LONG>(offset), &value);
  // Converts the signed VISA-COM value to the unsigned type; a SHORT of -1 read by In16 gives
  // 0xFFFF, and *out is left alone on failure.
  if (SUCCEEDED(hr)) *out = static_cast<T>(value);
  return hr;
}

template <class Register, class T>
HRESULT CVisaComSession::OutN(VisaAddressSpace space, uint64_t offset, T value, Register write) {
  HRESULT hr = NeedRegister();
  if (SUCCEEDED(hr)) hr = CheckOffset(offset);
  SHORT mapped = 0;
  if (SUCCEEDED(hr)) hr = MapSpace(space, &mapped);
  if (FAILED(hr)) return hr;
  using Raw = std::conditional_t<sizeof(T) == 1, BYTE, std::conditional_t<sizeof(T) == 2, SHORT, LONG>>;
  // The unsigned value is converted to the signed type the IRegister member takes; the offset cast
  // is in range because CheckOffset passed.
  return (m_register.Get()->*write)(mapped, static_cast<LONG>(offset), static_cast<Raw>(value));
}

HRESULT CVisaComSession::In8(VisaAddressSpace space, uint64_t offset, uint8_t* puVal) {
  return InN("In8", "puVal", space, offset, puVal, &IRegister::In8);
}
HRESULT CVisaComSession::In16(VisaAddressSpace space, uint64_t offset, uint16_t* psVal) {
  return InN("In16", "psVal", space, offset, psVal, &IRegister::In16);
}
HRESULT CVisaComSession::In32(VisaAddressSpace space, uint64_t offset, uint32_t* plVal) {
  return InN("In32", "plVal", space, offset, plVal, &IRegister::In32);
}
// Parameters are ignored; the call still reports not-initialized or missing-register before the
// 64-bit refusal.
HRESULT CVisaComSession::In64(VisaAddressSpace, uint64_t, uint64_t*) {
  return Refuse64();
}
HRESULT CVisaComSession::Out8(VisaAddressSpace space, uint64_t offset, uint8_t value) {
  return OutN(space, offset, value, &IRegister::Out8);
}
HRESULT CVisaComSession::Out16(VisaAddressSpace space, uint64_t offset, uint16_t value) {
  return OutN(space, offset, value, &IRegister::Out16);
}
HRESULT CVisaComSession::Out32(VisaAddressSpace space, uint64_t offset, uint32_t value) {
  return OutN(space, offset, value, &IRegister::Out32);
}
HRESULT CVisaComSession::Out64(VisaAddressSpace, uint64_t, uint64_t) {
  return Refuse64();
}

// Lowest-level move-in: VISA-COM fills *ppsaBuf with the array it creates; no conversion or size
// check happens here.
template <class T>
HRESULT CVisaComSession::MoveInArray(VisaAddressSpace space, uint64_t offset, int32_t count,
                                     SAFEARRAY** ppsaBuf) {
  if (!ppsaBuf) return ReportNull(Moves<T>::kInName, "ppsaBuf");
  HRESULT hr = NeedRegister();
  if (SUCCEEDED(hr)) hr = CheckOffset(offset);
  SHORT mapped = 0;
  if (SUCCEEDED(hr)) hr = MapSpace(space, &mapped);
  if (FAILED(hr)) return hr;
  return (m_register.Get()->*Moves<T>::kIn)(mapped, static_cast<LONG>(offset), count, ppsaBuf);
}

template <class T>
HRESULT CVisaComSession::MoveInBuffer(VisaAddressSpace space, uint64_t offset, int32_t count, T* pBuf) {
  // The register check before the move gives that failure ahead of any array handling.
  if (!pBuf) return ReportNull(Moves<T>::kInName, "pBuf");
  HRESULT hr = NeedRegister();
  if (FAILED(hr)) return hr;
  com::SafeArrayPtr array;
  // ReleaseAndGetAddressOf lets VISA-COM write the new array straight into the owning wrapper.
  hr = MoveInArray<T>(space, offset, count, array.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  const std::string copyFailed =
      Text(Moves<T>::kInName, " function failed to copy data into the user buffer.");
  // Nothing is copied when VISA-COM returned no array or count is 0 or negative; the call still
  // reports success.
  if (!array || count <= 0) return hr;
  // The array must be one-dimensional with elements of exactly sizeof(T), or the bytes cannot be
  // copied into T slots.
  if (SafeArrayGetDim(array.Get()) != 1 || SafeArrayGetElemsize(array.Get()) != sizeof(T))
    return ReportIo(copyFailed);
  // Copies at most count elements: if count is 10 but the array holds 4, only 4 are copied and the
  // rest of pBuf is untouched.
  const size_t n = std::min<size_t>(static_cast<size_t>(count), com::ElementCount(array.Get()));
  com::SafeArrayData data(array.Get());
  if (FAILED(data.Result())) return ReportIo(copyFailed);
  std::memcpy(pBuf, data.Data(), n * sizeof(T));
  return hr;
}

template <class T>
HRESULT CVisaComSession::MoveInObject(VisaAddressSpace space, uint64_t offset, int32_t count,
                                      com::SafeArrayPtr& target) {
  // Unlike the buffer form, no count or dimension check follows; only the element type is tested.
  HRESULT hr = NeedRegister();
  if (FAILED(hr)) return hr;
  com::SafeArrayPtr array;
  hr = MoveInArray<T>(space, offset, count, array.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  VARTYPE vt = VT_EMPTY;
  // Any of the three unsigned widths is accepted, not only T's own; a missing array or another
  // type gives E_INVALIDARG without a report.
  if (!array || FAILED(SafeArrayGetVartype(array.Get(), &vt)) ||
      (vt != VT_UI1 && vt != VT_UI2 && vt != VT_UI4))
    return E_INVALIDARG;
  // target is replaced only on success, so a failed call leaves the caller's array as it was.
  target = std::move(array);
  return hr;
}

template <class T>
HRESULT CVisaComSession::MoveOutArray(VisaAddressSpace space, uint64_t offset, int32_t count,
                                      SAFEARRAY* psaBuf) {
  if (!psaBuf) return ReportNull(Moves<T>::kOutName, "psaBuf");
  HRESULT hr = NeedRegister();
  if (SUCCEEDED(hr)) hr = CheckOffset(offset);
  SHORT mapped = 0;
  if (SUCCEEDED(hr)) hr = MapSpace(space, &mapped);
  if (FAILED(hr)) return hr;
  // VISA-COM receives the address of the local parameter, so the caller's psaBuf is not changed
  // even if the call writes through it.
  return (m_register.Get()->*Moves<T>::kOut)(mapped, static_cast<LONG>(offset), count, &psaBuf);
}

template <class T>
HRESULT CVisaComSession::MoveOutBuffer(VisaAddressSpace space, uint64_t offset, int32_t count,
                                       const T* pBuf) {
  if (!pBuf) return ReportNull(Moves<T>::kOutName, "pBuf");
  HRESULT hr = NeedRegister();
  if (FAILED(hr)) return hr;
  // A negative count yields no array and the allocation-failure report; the element type comes
  // from Moves<T>::kVt so it matches sizeof(T).
  com::SafeArrayPtr array(count < 0 ? nullptr
                                    : SafeArrayCreateVector(Moves<T>::kVt, 0, static_cast<ULONG>(count)));
  if (!array) return ReportIo(Text(Moves<T>::kOutName, " could not allocate SAFEARRAY."));
  if (count > 0) {
    com::SafeArrayData data(array.Get());
    if (FAILED(data.Result()))
      return ReportIo(Text(Moves<T>::kOutName, " could not copy data to SAFEARRAY."));
    // Copies count elements, count * sizeof(T) bytes, from pBuf; with uint16_t and count 5 that is
    // 10 bytes.
    std::memcpy(data.Data(), pBuf, static_cast<size_t>(count) * sizeof(T));
  }
  // The same NeedRegister, offset and space checks then run again inside MoveOutArray before the
  // write.
  return MoveOutArray<T>(space, offset, count, array.Get());
}

// Defines six members per width: three move-in overloads taking a wrapper, a raw array out-pointer
// or a typed buffer, and three matching move-out overloads.
#define ORX_VISA_MOVE_MEMBERS(BITS, T)                                                                     \
  HRESULT CVisaComSession::MoveIn##BITS(VisaAddressSpace space, uint64_t offset, int32_t count,            \
                                        com::SafeArrayPtr& array) {                                        \
    return MoveInObject<T>(space, offset, count, array);                                                   \
  }                                                                                                        \
  HRESULT CVisaComSession::MoveIn##BITS(VisaAddressSpace space, uint64_t offset, int32_t count,            \
                                        SAFEARRAY** ppsaBuf) {                                             \
    return MoveInArray<T>(space, offset, count, ppsaBuf);                                                  \
  }                                                                                                        \
  HRESULT CVisaComSession::MoveIn##BITS(VisaAddressSpace space, uint64_t offset, int32_t count, T* pBuf) { \
    return MoveInBuffer<T>(space, offset, count, pBuf);                                                    \
  }                                                                                                        \
  HRESULT CVisaComSession::MoveOut##BITS(VisaAddressSpace space, uint64_t offset, int32_t count,           \
                                         const com::SafeArrayPtr& array) {                                 \
    HRESULT hr = NeedRegister();                                                                           \
    return FAILED(hr) ? hr : MoveOutArray<T>(space, offset, count, array.Get());                           \
  }                                                                                                        \
  HRESULT CVisaComSession::MoveOut##BITS(VisaAddressSpace space, uint64_t offset, int32_t count,           \
                                         SAFEARRAY* psaBuf) {                                              \
    return MoveOutArray<T>(space, offset, count, psaBuf);                                                  \
  }                                                                                                        \
  HRESULT CVisaComSession::MoveOut##BITS(VisaAddressSpace space, uint64_t offset, int32_t count,           \
                                         const T* pBuf) {                                                  \
    return MoveOutBuffer<T>(space, offset, count, pBuf);                                                   \
  }

// Expands the members for 8-, 16- and 32-bit elements only; the 64-bit overloads below are written
// by hand to refuse.
ORX_VISA_MOVE_MEMBERS(8, uint8_t)
ORX_VISA_MOVE_MEMBERS(16, uint16_t)
ORX_VISA_MOVE_MEMBERS(32, uint32_t)
#undef ORX_VISA_MOVE_MEMBERS

HRESULT CVisaComSession::MoveIn64(VisaAddressSpace, uint64_t, int32_t, com::SafeArrayPtr&) {
  // Every 64-bit move form ignores its arguments and gives Refuse64's result.
  return Refuse64();
}
HRESULT CVisaComSession::MoveIn64(VisaAddressSpace, uint64_t, int32_t, SAFEARRAY**) {
  return Refuse64();
}
HRESULT CVisaComSession::MoveIn64(VisaAddressSpace, uint64_t, int32_t, uint64_t*) {
  return Refuse64();
}
HRESULT CVisaComSession::MoveOut64(VisaAddressSpace, uint64_t, int32_t, const com::SafeArrayPtr&) {
  return Refuse64();
}
HRESULT CVisaComSession::MoveOut64(VisaAddressSpace, uint64_t, int32_t, SAFEARRAY*) {
  return Refuse64();
}
HRESULT CVisaComSession::MoveOut64(VisaAddressSpace, uint64_t, int32_t, const uint64_t*) {
  return Refuse64();
}

HRESULT CVisaComSession::Move(VisaAddressSpace sourceSpace, uint64_t sourceOffset, VisaDataWidth sourceWidth,
                              VisaAddressSpace destinationSpace, uint64_t destinationOffset,
                              VisaDataWidth destinationWidth, int32_t count) {
  // Checks run in order: register, both offsets, both spaces, then both widths; the first failure
  // is returned and nothing is sent.
  HRESULT hr = NeedRegister();
  if (SUCCEEDED(hr)) hr = CheckOffset(sourceOffset);
  if (SUCCEEDED(hr)) hr = CheckOffset(destinationOffset);
  SHORT fromSpace = 0, toSpace = 0;
  if (SUCCEEDED(hr)) hr = MapSpace(sourceSpace, &fromSpace);
  if (SUCCEEDED(hr)) hr = MapSpace(destinationSpace, &toSpace);
  DataWidth fromWidth = WIDTH_8, toWidth = WIDTH_8;
  if (SUCCEEDED(hr)) hr = MapWidth(sourceWidth, &fromWidth);
  if (SUCCEEDED(hr)) hr = MapWidth(destinationWidth, &toWidth);
  if (FAILED(hr)) return hr;
  // Both offsets are cast to LONG safely because each passed CheckOffset.
  return m_register->Move(fromSpace, static_cast<LONG>(sourceOffset), fromWidth, toSpace,
                          static_cast<LONG>(destinationOffset), toWidth, count);
}

HRESULT CVisaComSession::MoveAsync(VisaAddressSpace, uint64_t, VisaDataWidth, VisaAddressSpace, uint64_t,
                                   VisaDataWidth, int32_t, int32_t*) {
  const HRESULT hr = NeedRegister();
  // Refused even when the register interface exists; the register check runs first to report a
  // closed session or missing interface.
  return FAILED(hr) ? hr : ReportIo("The VISA-COM session does not support the MoveAsync operation.");
}

HRESULT CVisaComSession::SetSourceBigEndian(bool bigEndian) {
  const HRESULT hr = NeedRegister();
  // The C++ bool is turned into VARIANT_TRUE or VARIANT_FALSE for VISA-COM.
  return FAILED(hr) ? hr : m_register->put_SourceBigEndian(bigEndian ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT CVisaComSession::GetSourceBigEndian(bool* pbBigEndian) {
  if (!pbBigEndian) return ReportNull("GetSourceBigEndian", "pbBigEndian");
  HRESULT hr = NeedRegister();
  if (FAILED(hr)) return hr;
  VARIANT_BOOL value = VARIANT_FALSE;
  hr = m_register->get_SourceBigEndian(&value);
  // Any value other than VARIANT_FALSE reads as true.
  if (SUCCEEDED(hr)) *pbBigEndian = value != VARIANT_FALSE;
  return hr;
}

HRESULT CVisaComSession::SetDestinationBigEndian(bool bigEndian) {
  const HRESULT hr = NeedRegister();
  return FAILED(hr) ? hr : m_register->put_DestinationBigEndian(bigEndian ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT CVisaComSession::GetDestinationBigEndian(bool* pbBigEndian) {
  if (!pbBigEndian) return ReportNull("GetDestinationBigEndian", "pbBigEndian");
  HRESULT hr = NeedRegister();
  if (FAILED(hr)) return hr;
  VARIANT_BOOL value = VARIANT_FALSE;
  hr = m_register->get_DestinationBigEndian(&value);
  if (SUCCEEDED(hr)) *pbBigEndian = value != VARIANT_FALSE;
  return hr;
}

HRESULT CVisaComSession::SetSourceIncrement(int32_t increment) {
  const HRESULT hr = NeedRegister();
  // The increment passes through unchanged; its meaning and range are left to VISA-COM.
  return FAILED(hr) ? hr : m_register->put_SourceIncrement(increment);
}

HRESULT CVisaComSession::GetSourceIncrement(int32_t* plIncrement) {
  if (!plIncrement) return ReportNull("GetSourceIncrement", "plIncrement");
  HRESULT hr = NeedRegister();
  if (FAILED(hr)) return hr;
  LONG value = 0;
  hr = m_register->get_SourceIncrement(&value);
  // As with the other getters, the output is written only when VISA-COM succeeds.
  if (SUCCEEDED(hr)) *plIncrement = value;
  return hr;
}

HRESULT CVisaComSession::SetDestinationIncrement(int32_t increment) {
  const HRESULT hr = NeedRegister();
  return FAILED(hr) ? hr : m_register->put_DestinationIncrement(increment);
}

HRESULT CVisaComSession::GetDestinationIncrement(int32_t* plIncrement) {
  if (!plIncrement) return ReportNull("GetDestinationIncrement", "plIncrement");
  HRESULT hr = NeedRegister();
  if (FAILED(hr)) return hr;
  LONG value = 0;
  hr = m_register->get_DestinationIncrement(&value);
  if (SUCCEEDED(hr)) *plIncrement = value;
  return hr;
}

HRESULT CVisaComSession::AllocateMemory(uint64_t size, uint64_t* pullOffset) {
  if (!pullOffset) return ReportNull("AllocateMemory", "pullOffset");
  if (Closed()) return NotInitialized();
  // Needs the shared-register interface rather than m_register, so it does its own open and
  // interface checks instead of NeedRegister.
  if (!m_sharedRegister) return ReportIo(kNoSharedRegister);
  // The size must fit a positive LONG; a size of 0x80000000 is refused before VISA-COM is called.
  HRESULT hr = CheckOffset(size);
  if (FAILED(hr)) return hr;
  LONG offset = 0;
  hr = m_sharedRegister->AllocateMemory(static_cast<LONG>(size), &offset);
  // The LONG offset is sign-extended, so an offset of -1 would become 0xFFFFFFFFFFFFFFFF rather
  // than 0xFFFFFFFF.
  if (SUCCEEDED(hr)) *pullOffset = static_cast<uint64_t>(static_cast<int64_t>(offset));
  return hr;
}

HRESULT CVisaComSession::FreeMemory(uint64_t offset) {
  if (Closed()) return NotInitialized();
  if (!m_sharedRegister) return ReportIo(kNoSharedRegister);
  // The offset must pass the same bound as AllocateMemory's size before it is cast to LONG.
  const HRESULT hr = CheckOffset(offset);
  return FAILED(hr) ? hr : m_sharedRegister->FreeMemory(static_cast<LONG>(offset));
}
