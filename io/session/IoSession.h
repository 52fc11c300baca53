// CIoSession: the transport-independent half of the driver's I/O session.
//
// It owns the read and write buffers (CInstrBuffer), keeps the terminators
// and the three call-backs given to Initialize, and implements everything of
// IIoSession that works on the buffers: terminators, buffer sizes, flushes,
// the status poll, the formatted operations, the typed families, and the
// polling forms of ILowLevelIo.
//
// Contract for a derived (transport) session:
// - Implement the operations marked "TRANSPORT" below (pure virtual here).
//   They are called only while the session is open; the buffer reaches the
//   transport through this object's ILowLevelIo face.
// - Initialize: call CIoSession::Initialize first and open the transport only
//   when it succeeded; call CompleteOpen once the open has succeeded. Close:
//   close the transport and call CIoSession::Close.
// - DiscardPendingInput drops whatever the connection holds, without waiting
//   for more, and fails with the lost connection when it finds the peer
//   gone. The session calls it before every query is written, so that no
//   line sent unasked answers the query. The transport's write looks, without
//   waiting, whether the peer has closed before a message begins, unless
//   DiscardPendingInput has just looked. Clear should call DropBufferedInput
//   as well as clearing the device, so that no stale reply survives a device
//   clear. A transport failure that means the connection is gone is
//   E_IO_CONNECTION_LOST.
// - A derived class that overrides one overload of a name hides the others in
//   its own scope; add `using CIoSession::Name;` where it matters.
//
// Threads: one thread at a time uses a session, as IIoSession says. The
// driver's lock serialises every call on the root and on its inputs, so the
// session never sees two. The VISA-COM message session underneath may be
// shared by threads of a client (direct I/O): it keeps each write and each
// read whole, but it does not pair a query with its reply; a client that
// shares it must pair them itself.
//
// Replies never cross: a reply that comes after its read failed (timed out)
// never answers a later query. The session counts the replies it owes, one
// for every read (buffered or direct) that failed or stopped before its
// response ended; before the next message of any kind it waits one more
// timeout for them and drops them, and when they do not come, the transport
// makes sure they never will (a device clear on VXI-11 and USBTMC, a new
// connection on a TCP socket, both queues flushed on a serial line). Before
// a query it also drops whatever the connection holds, so that a line the
// instrument sent unasked never answers it. A lost connection, seen by a
// read or a write, is replaced by a new one before the next message. A new
// connection that the session makes by itself is proved before the first
// message goes out on it: "*OPC?" must be answered there within one timeout
// of its own, or the call fails and the next message tries again (an
// instrument that serves one client at a time may still be busy with the
// old connection and close the new one unread). So the call right after a
// timeout waits at most one timeout for each of three exchanges: the owed
// replies, the proof of a new connection, and its own. A write that fails
// discards the bytes it did not send, so none of them goes out in front of
// a later message.
//
// Each reply is framed by what was asked: a reply to a query whose read
// format reads no block is text to its terminator, whatever "#" it holds (a
// serial number "#211" in "*IDN?"); blocks are looked for only in replies to
// block reads and in what a client reads after its own messages. The typed
// queries and Queryf frame their replies themselves; a caller that writes a
// query and reads its reply in two steps says how with orx::ReplyFramingScope.
// A message takes the framing as it goes out, after the replies owed before
// it are settled, so an owed reply is dropped by its own query's framing.
//
// Timeouts bound an operation as a whole (a query, a string or block read, a
// header search), not each transport read inside it, so a peer that trickles
// bytes without ever ending a message cannot hold a call past its timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "io/engine/Callbacks.h"
#include "io/engine/ElementTypes.h"
#include "io/engine/IoInterfaces.h"
#include "io/session/InstrBuffer.h"
#include "io/session/LineProof.h"
#include "platform/os/Fork.h"
#include "platform/os/HotPath.h"

// The element types of the typed families, in slot order: the session's
// numbers of io/engine/ElementTypes.h, each once.
#define ORX_IO_NUMERIC_TYPES(X) X(BYTE) X(int16_t) X(int32_t) X(float) X(double)
#define ORX_IO_COUNT_NUMBER(T) +(orx::kSessionNumber<T> ? 1 : 0)
static_assert(0 ORX_IO_NUMERIC_TYPES(ORX_IO_COUNT_NUMBER) == orx::kSessionNumberCount,
              "ORX_IO_NUMERIC_TYPES is not the session's numbers of the element type table");
#undef ORX_IO_COUNT_NUMBER

class CIoSession : public IIoSession, public ILowLevelIo, private IMessageGate {
 public:
  CIoSession();
  CIoSession(const CIoSession&) = delete;
  CIoSession& operator=(const CIoSession&) = delete;
  virtual ~CIoSession();

  // Called by the derived session once an open has succeeded.
  [[nodiscard]] virtual HRESULT CompleteOpen();

  // ===== TRANSPORT: implemented by the derived session =====
  // Drops reply bytes already received by the transport, without waiting.
  [[nodiscard]] virtual HRESULT DiscardPendingInput() = 0;
  // Makes sure that a reply abandoned by an earlier failed read can no longer
  // arrive (a device clear, a new connection); by default Clear().
  // newConnection tells whether it made, or tried to make, a new connection:
  // the session proves one before the first message goes out on it.
  [[nodiscard]] virtual HRESULT AbandonReplies(bool& newConnection) {
    newConnection = false;
    return Clear();
  }
  // In a child of fork() whose parent had an exchange under way on this
  // session at the fork: makes sure, without waiting for it, that the reply
  // to that exchange can never answer the child (a connection or a link of
  // the child's own, a device clear that stops it). S_FALSE when the
  // transport cannot (a serial line): the reply is then owed and awaited as
  // any owed reply is. By default S_FALSE.
  [[nodiscard]] virtual HRESULT AbandonInheritedReplies(bool& newConnection) {
    newConnection = false;
    return S_FALSE;
  }
  // Whether AbandonReplies stops a reply that the instrument is still
  // preparing or sending. Where it cannot (a serial line), an exchange that
  // did not settle is settled by proving the line instead (ProveLine).
  [[nodiscard]] virtual bool RepliesStoppable() { return true; }
  // Whether a child of fork() makes a connection of its own at its first
  // call (a VXI-11 link): the child then abandons the parent's exchange
  // whether or not one was under way, and proves its new connection.
  [[nodiscard]] virtual bool ConnectsAnewInChild() { return false; }
  [[nodiscard]] HRESULT ReadStatusByte(int16_t* psStatusByte) override = 0;
  [[nodiscard]] HRESULT Clear() override = 0;
  [[nodiscard]] HRESULT SetTimeout(int32_t milliseconds) override = 0;
  [[nodiscard]] HRESULT GetTimeout(int32_t* plTimeout) override = 0;
  [[nodiscard]] HRESULT SetTerminationCharacter(char termChar) override = 0;
  [[nodiscard]] HRESULT GetTerminationCharacter(char* pcTermChar) override = 0;
  // One override serves both IIoSession and ILowLevelIo.
  [[nodiscard]] HRESULT SetTerminationCharacterEnabled(bool enabled) override = 0;
  [[nodiscard]] HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) override = 0;
  [[nodiscard]] HRESULT Lock(int32_t lockType, int32_t timeout, const std::string& requestedKey,
                             std::string* accessKey) override = 0;
  [[nodiscard]] HRESULT Unlock() override = 0;
  [[nodiscard]] HRESULT SetSendEndEnabled(bool enabled) override = 0;
  [[nodiscard]] HRESULT GetSendEndEnabled(bool* pbEnabled) override = 0;
  [[nodiscard]] HRESULT LowLevelReadNoPoll(SAFEARRAY** ppsaBuf, int count, int32_t timeout) override = 0;
  [[nodiscard]] HRESULT LowLevelReadNoPoll(BYTE* pBuf, int count, int* read, int32_t timeout) override = 0;
  [[nodiscard]] HRESULT LowLevelReadStringNoPoll(BSTR* pbstrBuf, int count, int32_t timeout) override = 0;
  [[nodiscard]] HRESULT LowLevelReadStringNoPoll(std::string* out, int count, int32_t timeout) override = 0;
  [[nodiscard]] HRESULT LowLevelWriteNoPoll(SAFEARRAY* psaBuf, int count, int* written,
                                            int32_t timeout) override = 0;
  [[nodiscard]] HRESULT LowLevelWriteNoPoll(const BYTE* pBuf, int count, int* written,
                                            int32_t timeout) override = 0;
  [[nodiscard]] HRESULT LowLevelWriteStringNoPoll(BSTR bstrBuf, int* written, int32_t timeout) override = 0;
  [[nodiscard]] HRESULT LowLevelWriteStringNoPoll(const std::string& text, int* written,
                                                  int32_t timeout) override = 0;

  // ===== Session operations (buffered part) =====
  // Creates the buffers and keeps the call-backs; the derived session opens
  // its transport only after this succeeded. Fails (and stays closed) when a
  // buffer cannot be allocated.
  [[nodiscard]] HRESULT Initialize(const std::string& resource, IInstrErrorPoller* poller,
                                   IErrorReporter* reporter, IEnumFormatter* enums) override;
  // Destroys the buffers and forgets the call-backs; the terminators stay.
  [[nodiscard]] HRESULT Close() override;
  std::string GetReadTerminator() override;
  [[nodiscard]] HRESULT SetReadTerminator(const std::string& terminator) override;
  std::string GetWriteTerminator() override;
  [[nodiscard]] HRESULT SetWriteTerminator(const std::string& terminator) override;
  // On a closed session: true (the default option).
  bool GetBufferOption() override;
  [[nodiscard]] HRESULT SetBufferOption(bool swap) override;
  [[nodiscard]] HRESULT SetBufferSize(int mask, int size) override;
  [[nodiscard]] HRESULT GetReadBufferSize(int* size) override;
  [[nodiscard]] HRESULT GetWriteBufferSize(int* size) override;
  [[nodiscard]] HRESULT FlushWrite(bool sendEnd, int32_t timeout) override;
  [[nodiscard]] HRESULT FlushRead(int32_t timeout) override;
  ORX_HOT_PATH [[nodiscard]] HRESULT DiscardStaleReplies(int32_t timeout) override;
  // On a closed session: nothing to frame (Blocks).
  orx::ReplyFraming SetReplyFraming(orx::ReplyFraming framing) noexcept override {
    return m_buffer ? m_buffer->SetReplyFraming(framing) : orx::ReplyFraming::Blocks;
  }
  ORX_HOT_PATH [[nodiscard]] HRESULT PollInstrumentErrors() override;

  // ===== Polling forms of ILowLevelIo: the NoPoll form, then the poll =====
  [[nodiscard]] HRESULT LowLevelRead(SAFEARRAY** ppsaBuf, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelRead(BYTE* pBuf, int count, int* read, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadString(BSTR* pbstrBuf, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadString(std::string* out, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWrite(SAFEARRAY* psaBuf, int count, int* written, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWrite(const BYTE* pBuf, int count, int* written, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteString(BSTR bstrBuf, int* written, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteString(const std::string& text, int* written, int32_t timeout) override;

  // ===== Formatted operations =====
  [[nodiscard]] HRESULT Printf(const std::string& format, orx::IoArgList args) override;
  [[nodiscard]] HRESULT PrintfNoFlush(const std::string& format, orx::IoArgList args) override;
  [[nodiscard]] HRESULT VPrintf(const std::string& format, orx::IoArgList& args, int32_t timeout) override;
  [[nodiscard]] HRESULT VPrintfNoFlush(const std::string& format, orx::IoArgList& args,
                                       int32_t timeout) override;
  [[nodiscard]] HRESULT Scanf(const std::string& format, orx::IoArgList args) override;
  [[nodiscard]] HRESULT ScanfNoFlush(const std::string& format, orx::IoArgList args) override;
  [[nodiscard]] HRESULT ScanfWithTimeout(const std::string& format, int32_t timeout,
                                         orx::IoArgList args) override;
  [[nodiscard]] HRESULT ScanfNoFlushWithTimeout(const std::string& format, int32_t timeout,
                                                orx::IoArgList args) override;
  [[nodiscard]] HRESULT VScanf(const std::string& format, orx::IoArgList& args, int32_t timeout) override;
  [[nodiscard]] HRESULT VScanfNoFlush(const std::string& format, orx::IoArgList& args,
                                      int32_t timeout) override;
  [[nodiscard]] HRESULT Queryf(const std::string& writeFormat, const std::string& readFormat,
                               orx::IoArgList args) override;
  [[nodiscard]] HRESULT QueryfNoPoll(const std::string& writeFormat, const std::string& readFormat,
                                     orx::IoArgList args) override;
  [[nodiscard]] HRESULT QueryfWithTimeout(const std::string& writeFormat, const std::string& readFormat,
                                          int32_t timeout, orx::IoArgList args) override;
  [[nodiscard]] HRESULT QueryfNoPollWithTimeout(const std::string& writeFormat, const std::string& readFormat,
                                                int32_t timeout, orx::IoArgList args) override;
  [[nodiscard]] HRESULT VQueryf(const std::string& writeFormat, const std::string& readFormat,
                                orx::IoArgList& args, int32_t timeout) override;
  [[nodiscard]] HRESULT VQueryfNoPoll(const std::string& writeFormat, const std::string& readFormat,
                                      orx::IoArgList& args, int32_t timeout) override;

  // ===== Typed families (polling form and NoPoll twin) =====
  [[nodiscard]] HRESULT QueryString(const std::string& command, BSTR* out, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryString(const std::string& command, std::string* out, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryStringNoPoll(const std::string& command, BSTR* out, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryStringNoPoll(const std::string& command, std::string* out,
                                          int32_t timeout) override;

  [[nodiscard]] HRESULT QueryList(const std::string& command, SAFEARRAY** out, IoElementType eType,
                                  const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryList(const std::string& command, BSTR* elements, int count, int* read,
                                  const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryListNoPoll(const std::string& command, SAFEARRAY** out, IoElementType eType,
                                        const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryListNoPoll(const std::string& command, BSTR* elements, int count, int* read,
                                        const std::string& separators, int32_t timeout) override;

  [[nodiscard]] HRESULT WriteBytes(SAFEARRAY* bytes, int count, int* written, bool flush,
                                   int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBytes(const BYTE* buffer, int count, int* written, bool flush,
                                   int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBytes(BYTE value, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBytesNoPoll(SAFEARRAY* bytes, int count, int* written, bool flush,
                                         int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBytesNoPoll(const BYTE* buffer, int count, int* written, bool flush,
                                         int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBytesNoPoll(BYTE value, bool flush, int32_t timeout) override;

  [[nodiscard]] HRESULT WriteString(const char* text, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteString(BSTR text, bool flush, int32_t timeout) override;
  ORX_HOT_PATH [[nodiscard]] HRESULT WriteString(const std::string& text, bool flush,
                                                 int32_t timeout) override;
  [[nodiscard]] HRESULT WriteStringNoPoll(const char* text, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteStringNoPoll(BSTR text, bool flush, int32_t timeout) override;
  ORX_HOT_PATH [[nodiscard]] HRESULT WriteStringNoPoll(const std::string& text, bool flush,
                                                       int32_t timeout) override;

  [[nodiscard]] HRESULT WriteList(const std::string& command, SAFEARRAY* values, const std::string& separator,
                                  bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(SAFEARRAY* values, const std::string& separator, bool flush,
                                  int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const std::string& command, SAFEARRAY* values,
                                        const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(SAFEARRAY* values, const std::string& separator, bool flush,
                                        int32_t timeout) override;

  [[nodiscard]] HRESULT WriteBinaryBlock(const std::string& command, SAFEARRAY* values, bool flush,
                                         int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(SAFEARRAY* values, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const std::string& command, SAFEARRAY* values, bool flush,
                                               int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(SAFEARRAY* values, bool flush, int32_t timeout) override;

  [[nodiscard]] HRESULT ReadBytes(SAFEARRAY** out, int count, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBytes(BYTE* buffer, int count, int* read, bool flushRead,
                                  int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBytes(BYTE* value, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBytesNoPoll(SAFEARRAY** out, int count, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBytesNoPoll(BYTE* buffer, int count, int* read, bool flushRead,
                                        int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBytesNoPoll(BYTE* value, int32_t timeout) override;

  [[nodiscard]] HRESULT ReadString(BSTR* pbstrResult, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadString(std::string* out, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadStringNoPoll(BSTR* pbstrResult, int32_t timeout) override;
  ORX_HOT_PATH [[nodiscard]] HRESULT ReadStringNoPoll(std::string* out, int32_t timeout) override;

  [[nodiscard]] HRESULT ReadList(SAFEARRAY** out, IoElementType eType, const std::string& separators,
                                 int32_t timeout) override;
  [[nodiscard]] HRESULT ReadList(BSTR* elements, int count, int* read, const std::string& separators,
                                 int32_t timeout) override;
  [[nodiscard]] HRESULT ReadListNoPoll(SAFEARRAY** out, IoElementType eType, const std::string& separators,
                                       int32_t timeout) override;
  [[nodiscard]] HRESULT ReadListNoPoll(BSTR* elements, int count, int* read, const std::string& separators,
                                       int32_t timeout) override;

  [[nodiscard]] HRESULT ReadBinaryBlock(SAFEARRAY** ppsaData, IoElementType eType, bool seekHeader,
                                        bool finishBlock, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBinaryBlockNoPoll(SAFEARRAY** ppsaData, IoElementType eType, bool seekHeader,
                                              bool finishBlock, int32_t timeout) override;

  // The per-element-type forms: T runs over BYTE, short, long, float, double.
#define ORX_IO_DECLARE_TYPED(T)                                                                              \
  [[nodiscard]] HRESULT QueryNumber(const std::string& command, T* out, bool flushRead, int32_t timeout)     \
      override;                                                                                              \
  [[nodiscard]] HRESULT QueryNumberNoPoll(const std::string& command, T* out, bool flushRead,                \
                                          int32_t timeout) override;                                         \
  [[nodiscard]] HRESULT QueryList(const std::string& command, T* elements, int count, int* read,             \
                                  const std::string& separators, int32_t timeout) override;                  \
  [[nodiscard]] HRESULT QueryListNoPoll(const std::string& command, T* elements, int count, int* read,       \
                                        const std::string& separators, int32_t timeout) override;            \
  [[nodiscard]] HRESULT WriteNumber(const std::string& command, T value, bool flush, int32_t timeout)        \
      override;                                                                                              \
  [[nodiscard]] HRESULT WriteNumber(T value, bool flush, int32_t timeout) override;                          \
  [[nodiscard]] HRESULT WriteNumberNoPoll(const std::string& command, T value, bool flush, int32_t timeout)  \
      override;                                                                                              \
  [[nodiscard]] HRESULT WriteNumberNoPoll(T value, bool flush, int32_t timeout) override;                    \
  [[nodiscard]] HRESULT WriteList(const std::string& command, const T* values, int count,                    \
                                  const std::string& separator, bool flush, int32_t timeout) override;       \
  [[nodiscard]] HRESULT WriteList(const T* values, int count, const std::string& separator, bool flush,      \
                                  int32_t timeout) override;                                                 \
  [[nodiscard]] HRESULT WriteListNoPoll(const std::string& command, const T* values, int count,              \
                                        const std::string& separator, bool flush, int32_t timeout) override; \
  [[nodiscard]] HRESULT WriteListNoPoll(const T* values, int count, const std::string& separator,            \
                                        bool flush, int32_t timeout) override;                               \
  [[nodiscard]] HRESULT WriteBinaryBlock(const std::string& command, const T* values, int count, bool flush, \
                                         int32_t timeout) override;                                          \
  [[nodiscard]] HRESULT WriteBinaryBlock(const T* values, int count, bool flush, int32_t timeout) override;  \
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const std::string& command, const T* values, int count,       \
                                               bool flush, int32_t timeout) override;                        \
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const T* values, int count, bool flush, int32_t timeout)      \
      override;                                                                                              \
  [[nodiscard]] HRESULT ReadNumber(T* out, bool flushRead, int32_t timeout) override;                        \
  [[nodiscard]] HRESULT ReadNumberNoPoll(T* out, bool flushRead, int32_t timeout) override;                  \
  [[nodiscard]] HRESULT ReadList(T* elements, int count, int* read, const std::string& separators,           \
                                 int32_t timeout) override;                                                  \
  [[nodiscard]] HRESULT ReadListNoPoll(T* elements, int count, int* read, const std::string& separators,     \
                                       int32_t timeout) override;                                            \
  [[nodiscard]] HRESULT ReadBinaryBlock(T* values, int count, int* read, bool seekHeader, bool finishBlock,  \
                                        int32_t timeout) override;                                           \
  [[nodiscard]] HRESULT ReadBinaryBlockNoPoll(T* values, int count, int* read, bool seekHeader,              \
                                              bool finishBlock, int32_t timeout) override;
  ORX_IO_NUMERIC_TYPES(ORX_IO_DECLARE_TYPED)
#undef ORX_IO_DECLARE_TYPED

  // ===== The deadline of an operation =====
  // A session operation runs within its timeout as a whole: within the
  // outermost operation (TimeoutGuard, io/session/SessionGuards.h) the first
  // transport read or write fixes the deadline from the session's timeout, and
  // every one after it, however many, shares that deadline. (An operation
  // that reaches no transport never reads the timeout.) The instrument-status
  // poll after an operation is an exchange of its own and gets its own
  // deadline, and so does each wait that settles, before a message, what an
  // earlier failure left (the owed replies, the proof of a new connection):
  // the message's exchange then starts a deadline of its own.
  //
  // The call state (the depth, the deadline, the exchange under way) belongs
  // to the process's threads: in a child of fork(), made with the fork
  // handlers or without, the first operation finds another process
  // (os::ThisProcess) and starts afresh, and what a parent's thread had under
  // way at the fork is abandoned (AdoptInChild). Every way into the session
  // that sends or reads (the operations, the direct reads and writes) comes
  // through here first.
  ORX_HOT_PATH void EnterCall() noexcept {
    if (m_owner != os::ThisProcess()) [[unlikely]]
      AdoptInChild();
    if (m_callDepth++ == 0) m_callDeadlineFixed = false;
  }
  void LeaveCall() noexcept {
    --m_callDepth;
  }
  // The deadline of the operation in progress; outside one, the session's
  // timeout from now. time_point::max() for an infinite timeout.
  std::chrono::steady_clock::time_point CallDeadline() const noexcept {
    return CallDeadline([this] { return SessionTimeout(); });
  }
  // The same for a transport session that reads its timeout more directly
  // than through GetTimeout: timeoutMs() gives it in ms, negative for an
  // infinite one or none; it is asked only when the deadline is not fixed.
  template <class TimeoutMs>
  std::chrono::steady_clock::time_point CallDeadline(TimeoutMs&& timeoutMs) const noexcept {
    if (m_callDepth > 0 && m_callDeadlineFixed) return m_callDeadline;
    const int32_t timeout = timeoutMs();
    const auto at = timeout < 0 ? std::chrono::steady_clock::time_point::max()
                                : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    KeepCallDeadline(at);
    return at;
  }
  // For a transport session whose transport fixes the deadline itself from
  // the timeout it holds: FixedCallDeadline gives the operation's deadline
  // once one is fixed (else false, and the transport is to fix it), and
  // KeepCallDeadline keeps the one the transport fixed for the rest of the
  // operation (outside an operation nothing is kept).
  bool FixedCallDeadline(std::chrono::steady_clock::time_point& at) const noexcept {
    if (m_callDepth == 0 || !m_callDeadlineFixed) return false;
    at = m_callDeadline;
    return true;
  }
  void KeepCallDeadline(std::chrono::steady_clock::time_point at) const noexcept {
    if (m_callDepth > 0) {
      m_callDeadline = at;
      m_callDeadlineFixed = true;
    }
  }

  // Reads an IEEE 488.2 definite-length block header ("#", one digit n, n
  // length digits) through the session's byte reads, under the current
  // timeout. With seekHeader, bytes before the "#" are skipped. A header
  // that is missing, cut short, not made of digits, or announces more than
  // kMaxReplyBytes is reported as an unexpected response.
  [[nodiscard]] HRESULT ReadBlockHeader(bool seekHeader, int32_t* length);

  // The owner's reporter before the session is opened and after it is
  // closed, so that a call on a session that is not open reports its failure
  // with a text (a simulating driver never opens its session). Initialize
  // replaces it with the one it is given.
  void SetErrorReporter(IErrorReporter* reporter) noexcept {
    m_reporter = reporter;
  }

 protected:
  // The buffer, or null while the session is closed.
  CInstrBuffer* Buffer() const noexcept {
    return m_buffer.get();
  }
  IErrorReporter* Reporter() const noexcept {
    return m_reporter;
  }
  // Empties the read buffer without touching the transport (for Clear).
  [[nodiscard]] HRESULT DropBufferedInput();
  // Before a message goes out past the buffer (direct I/O): settles what
  // earlier failures left (owed replies dropped, a lost connection replaced);
  // S_OK at once when nothing is unsettled.
  [[nodiscard]] HRESULT SettleConnection() {
    return m_buffer->Unsettled() ? SettleBeforeMessage() : S_OK;
  }
  // The not-initialised failure, reported when a reporter is known.
  [[nodiscard]] HRESULT NotInitialized();

 private:
  // Before a query is written: what earlier failures left is settled, then
  // the stale rest of an earlier response is discarded from the buffer and
  // whatever the connection holds is dropped, without waiting.
  ORX_HOT_PATH [[nodiscard]] HRESULT DropStaleReplies();
  // IMessageGate: SettleOwedReplies, after which the message's own exchange
  // starts a deadline of its own.
  [[nodiscard]] HRESULT SettleBeforeMessage() override;
  // Replies owed are awaited for one more timeout (all of them together) and
  // dropped; when they do not come, or the connection was lost,
  // AbandonReplies makes sure no late reply can arrive any more, and a new
  // connection is proved, within a timeout of its own.
  [[nodiscard]] HRESULT SettleOwedReplies();
  // One exchange on a new connection that only a served connection can
  // complete: "*OPC?" written straight over the transport (the write buffer
  // may hold the message that waits) and its reply read as every reply is,
  // to its end within the deadline of the operation it runs in and the cap
  // of a reply (a longer one fails as ReadString's does). S_OK when the
  // reply is 1 in any numeric form with only white space around it; any
  // other reply is an unexpected response that quotes it.
  [[nodiscard]] HRESULT ProveConnection();
  // The session's timeout in ms through GetTimeout; -1 when it cannot be
  // read (a negative timeout, VISA's infinite 0xFFFFFFFF, never expires).
  int32_t SessionTimeout() const noexcept;
  // The first operation of a child of fork() on a session made before it:
  // the parent thread's depth and deadline are dropped, so are the bytes of
  // its message in the write buffer, and when it had an exchange under way
  // (a call in progress, replies owed, a response not read to its end) the
  // buffer owes its reply and asks for it to be abandoned before the child's
  // first message (SettleOwedReplies).
  [[gnu::noinline]] void AdoptInChild() noexcept;
  // On a line where nothing stops a reply on its way: proves the line
  // (ProveLine) as an operation of its own; on success nothing is owed any
  // more, on failure the next message proves again.
  [[nodiscard]] HRESULT SettleByLineProof();
  // One exchange whose answer nothing the instrument still owes can look
  // like: "*ESE?;*ESE <a>;*ESE?;*ESE <b>;*ESE?" written straight over the
  // transport, every line read before its answer "<enable>;<a>;<b>" dropped
  // (within the deadline of the operation it runs in and kMaxReplyBytes),
  // then "*ESE <enable>" to leave the register as it was (LineProofState).
  // When the answer does not come, the timeout's text says so when a line
  // of the answer's shape came with other nonces (an instrument whose *ESE?
  // does not read back what *ESE sets).
  [[nodiscard]] HRESULT ProveLine();
  // Makes the abandoned replies of a settled connection final; a new
  // connection is proved before the first message goes out on it.
  [[nodiscard]] HRESULT FinishAbandon(bool newConnection);
  // Runs body as an operation of its own, with a deadline of its own.
  template <class Body>
  [[nodiscard]] HRESULT RunOwnCall(Body&& body);

  // The bodies of the typed operations (io/session/TypedIo.cpp).
  struct Typed;
  friend struct Typed;

  IInstrErrorPoller* m_poller = nullptr;
  IErrorReporter* m_reporter = nullptr;
  IEnumFormatter* m_enums = nullptr;
  std::unique_ptr<CInstrBuffer> m_buffer;
  std::string m_readTerminator = "\n";
  std::string m_writeTerminator = "\n";
  int m_callDepth = 0;
  // Set while a line that cannot stop replies on their way awaits its proof.
  bool m_lineUnproved = false;
  orx::LineProofState m_lineProof;
  os::ProcessKey m_owner = os::ThisProcess();  // the process whose threads the call state is
  mutable bool m_callDeadlineFixed = false;    // m_callDeadline holds the operation's deadline
  mutable std::chrono::steady_clock::time_point m_callDeadline{};
};
