/*
 * Implements the buffered half of an instrument I/O session. It owns a CInstrBuffer, which reaches
 * the transport back through this object's ILowLevelIo and IMessageGate faces, and it routes every
 * formatted, typed and low-level operation through that buffer. Each operation treats a null
 * buffer as a closed session and answers NotInitialized; otherwise it opens a deadline with
 * TimeoutGuard, and its polling form runs the NoPoll twin through RunPolled. Before a message goes
 * out, the buffer calls SettleBeforeMessage, which settles replies owed from earlier failures in
 * one of three ways: draining them, abandoning them and proving a new connection, or proving the
 * line. RunOwnCall gives each of those waits, and the status poll, a deadline of its own by
 * setting aside the call state and restoring it afterwards.
 */
#include "io/session/IoSession.h"

#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "io/engine/FormattedIo.h"
#include "io/engine/ParsedFormat.h"
#include "io/engine/StringReader.h"
#include "io/session/SessionGuards.h"
#include "platform/os/Text.h"

namespace {

// "A connection to the instrument has not been established.": what a closed
// session answers when it has no reporter to describe it.
constexpr HRESULT kNotInitializedHr = static_cast<HRESULT>(0x8004701Du);

// The query that proves a new connection, and how its answer is read: one
// whole number in NR1, NR2 or NR3 form, as a member reads an integer.
constexpr std::string_view kProofQuery = "*OPC?";
constexpr std::string_view kProofNumber = "%d";

// Whether reply is the number 1 in any numeric form ("1", "+1", "1.0",
// "+1.00000000E+00"), white space around it allowed: "1.5" and "1x" are not.
bool IsOne(std::string_view reply, IEnumFormatter* enums) {
  // Only trailing white space is trimmed here, because the Rest().empty() test below would
  // otherwise reject a reply that still ends in its terminator; for example, "+1.00000000E+00\r\n"
  // becomes "+1.00000000E+00".
  while (!reply.empty() &&
         (reply.back() == ' ' || reply.back() == '\t' || reply.back() == '\r' || reply.back() == '\n'))
    reply.remove_suffix(1);
  int32_t value = 0;
  // The list holds one slot; Remaining() == 0 below shows that the %d conversion took it.
  orx::IoArgList args{&value};
  CStringReader source(reply);
  const HRESULT hr = CFormattedIo::VScanf(&source, enums, kProofNumber, args, ReadRules::Member);
  // All four must hold: the scan succeeded, its slot was filled, nothing follows the number, and
  // the number is 1. With "1x", value is 1, but "x" stays in Rest(), so the answer is false.
  return SUCCEEDED(hr) && args.Remaining() == 0 && source.Rest().empty() && value == 1;
}

}  // namespace

using orx::RunPolled;
using orx::TimeoutGuard;

// Members take their in-class defaults: no buffer (a closed session), "\n" for both terminators,
// no call in progress, and the constructing process as owner.
CIoSession::CIoSession() = default;
CIoSession::~CIoSession() = default;

// The base has nothing to finish once the transport is open; a derived session may override this
// to add a step after its open.
HRESULT CIoSession::CompleteOpen() {
  return S_OK;
}

HRESULT CIoSession::NotInitialized() {
  // The reporter may be one given by SetErrorReporter, or the one that Close keeps. The reporter
  // forms the failure text; without a reporter the bare code is returned.
  return m_reporter ? m_reporter->ReportNotInitialized("") : kNotInitializedHr;
}

// ---------------------------------------------------------------------------
// Session operations

HRESULT CIoSession::Initialize(const std::string& /*resource*/, IInstrErrorPoller* poller,
                               IErrorReporter* reporter, IEnumFormatter* enums) {
  // Rejected before anything changes, so the session keeps whatever buffer and call-backs it had.
  if (!poller || !reporter || !enums) return E_POINTER;
  // The old buffer goes first, so a later allocation failure leaves the session closed, and every
  // buffered call then answers NotInitialized.
  m_buffer.reset();
  std::unique_ptr<CInstrBuffer> buffer;
  try {
    // The new buffer takes the terminators current at this moment, so terminators set while closed
    // carry into the open session. nothrow covers only the allocation; the catch covers a
    // bad_alloc thrown by the constructor.
    buffer.reset(new (std::nothrow) CInstrBuffer(static_cast<ILowLevelIo*>(this), reporter, m_readTerminator,
                                                 m_writeTerminator, static_cast<IMessageGate*>(this)));
  } catch (const std::bad_alloc&) {
    buffer.reset();
  }
  // A buffer whose read or write block could not be allocated is as good as none.
  if (!buffer || !buffer->Usable()) {
    // Reported through the reporter just given, because m_reporter is not yet replaced.
    return reporter->ReportOutOfMemory("Failed to create the formatted I/O read and write buffers.");
  }
  // m_lineProof is a member of the session, so the state the buffer points to outlives the buffer.
  buffer->SetProofAnswers(&m_lineProof);
  // The call-backs are stored only after every check has passed, so a failed Initialize leaves the
  // previous ones as they were.
  m_buffer = std::move(buffer);
  m_poller = poller;
  m_reporter = reporter;
  m_enums = enums;
  return S_OK;
}

HRESULT CIoSession::Close() {
  // The reporter stays: it reports the calls made while the session is closed.
  m_buffer.reset();
  // The poller and formatter are dropped with the buffer. Every path that uses them checks
  // m_buffer first, so a closed session never reaches them.
  m_poller = nullptr;
  m_enums = nullptr;
  return S_OK;
}

std::string CIoSession::GetReadTerminator() {
  return m_readTerminator;
}

// The terminator is kept whether or not the session is open. A closed session keeps it for the
// next Initialize; an open one also hands it to the buffer.
HRESULT CIoSession::SetReadTerminator(const std::string& terminator) {
  m_readTerminator = terminator;
  if (m_buffer) m_buffer->SetReadTerminator(terminator);
  return S_OK;
}

std::string CIoSession::GetWriteTerminator() {
  return m_writeTerminator;
}

HRESULT CIoSession::SetWriteTerminator(const std::string& terminator) {
  m_writeTerminator = terminator;
  // The stored terminator changes before the buffer is asked. If the buffer returns a failure,
  // that failure is the result, yet m_writeTerminator already holds the new value.
  if (m_buffer) return m_buffer->SetWriteTerminator(terminator);
  return S_OK;
}

bool CIoSession::GetBufferOption() {
  // A closed session reports the default option rather than failing.
  return m_buffer ? m_buffer->GetOption() : true;
}

HRESULT CIoSession::SetBufferOption(bool swap) {
  if (!m_buffer) return NotInitialized();
  return m_buffer->SetOption(swap);
}

// Buffer sizes cannot be set ahead of opening, unlike the terminators: a closed session fails.
HRESULT CIoSession::SetBufferSize(int mask, int size) {
  if (!m_buffer) return NotInitialized();
  return m_buffer->SetBufferSize(mask, size);
}

HRESULT CIoSession::GetReadBufferSize(int* size) {
  if (!m_buffer) return NotInitialized();
  return m_buffer->GetReadBufferSize(size);
}

HRESULT CIoSession::GetWriteBufferSize(int* size) {
  if (!m_buffer) return NotInitialized();
  return m_buffer->GetWriteBufferSize(size);
}

HRESULT CIoSession::FlushWrite(bool sendEnd, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  // The guard's deadline covers every transport write the flush makes; sendEnd tells the buffer
  // whether to end the message.
  TimeoutGuard guard(*this, timeout);
  return m_buffer->FlushWrite(sendEnd);
}

HRESULT CIoSession::FlushRead(int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  return m_buffer->FlushRead();
}

int32_t CIoSession::SessionTimeout() const noexcept {
  int32_t timeout = 0;
  // GetTimeout is a non-const virtual, hence the const_cast. A failed read gives -1, which
  // CallDeadline turns into time_point::max(); a readable 2000 gives now + 2000 ms.
  return SUCCEEDED(const_cast<CIoSession*>(this)->GetTimeout(&timeout)) ? timeout : -1;
}

template <class Body>
HRESULT CIoSession::RunOwnCall(Body&& body) {
  // No operation is in progress, so there is no depth or deadline to save; the guard starts an
  // outermost call directly.
  if (m_callDepth == 0) {
    // Outside an operation (the status poll after one) no deadline is kept:
    // nothing to set aside.
    TimeoutGuard guard(*this, kIoKeepTimeout);
    return std::forward<Body>(body)();
  }
  // The depth is set to 0 so that the guard below begins an outermost call, whose first transport
  // access fixes a fresh deadline instead of sharing the caller's.
  const int depth = std::exchange(m_callDepth, 0);
  const auto deadline = m_callDeadline;
  const bool fixed = m_callDeadlineFixed;
  HRESULT hr = S_OK;
  {
    TimeoutGuard guard(*this, kIoKeepTimeout);
    hr = std::forward<Body>(body)();
  }
  // The outer operation's depth, deadline and fixed flag return exactly as they were, whether or
  // not the body succeeded. An outer call holding depth 1 and a fixed deadline resumes with both.
  m_callDepth = depth;
  m_callDeadline = deadline;
  m_callDeadlineFixed = fixed;
  return hr;
}

HRESULT CIoSession::PollInstrumentErrors() {
  if (!m_buffer) return NotInitialized();
  // The poll runs with its own deadline, not with whatever is left of the operation that preceded
  // it.
  return RunOwnCall([&] { return m_poller->PollInstrumentStatus(); });
}

HRESULT CIoSession::DropBufferedInput() {
  // A closed session has no read buffer, so there is nothing to drop, and this is not an error.
  if (!m_buffer) return S_OK;
  int size = 0;
  if (HRESULT hr = m_buffer->GetReadBufferSize(&size); FAILED(hr)) return hr;
  // Reallocating the read buffer at its current size empties it without touching the transport.
  return m_buffer->AllocateReadBuffer(size);
}

HRESULT CIoSession::DiscardStaleReplies(int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  // DropStaleReplies assumes an open buffer, which the check above ensures.
  return DropStaleReplies();
}

HRESULT CIoSession::SettleBeforeMessage() {
  const HRESULT hr = SettleOwedReplies();
  // Each wait of the settling had a timeout of its own: the message's own
  // exchange, after them, gets a whole timeout too.
  if (m_callDepth > 0) m_callDeadlineFixed = false;
  return hr;
}

void CIoSession::AdoptInChild() noexcept {
  // The owner is updated first, so later EnterCall calls in this process do not come here again.
  m_owner = os::ThisProcess();
  // Read before the depth is reset, since the reset would hide a parent call that was in progress
  // at the fork.
  const bool underWay = m_callDepth > 0 || (m_buffer && m_buffer->Unsettled());
  // EnterCall increments the depth right after this returns, so the child's first call becomes an
  // outermost one.
  m_callDepth = 0;
  m_callDeadlineFixed = false;
  if (!m_buffer) return;
  // Bytes in the write buffer belong to the parent's unfinished message; discarding them keeps the
  // child from sending them.
  m_buffer->DiscardWrite();
  // A transport that connects anew in the child has its exchange marked as inherited even when
  // nothing was under way, so the child's new connection gets abandoned and proved.
  if (underWay || ConnectsAnewInChild()) m_buffer->InheritExchange();
}

HRESULT CIoSession::SettleOwedReplies() {
  // On a line where nothing stops a reply on its way, an exchange of the
  // parent's, or one that did not settle before, is settled by a proof: its
  // answer comes after every reply that is still owed.
  if ((m_lineUnproved || m_buffer->InheritedExchange()) && !m_buffer->ConnectionLost() && !RepliesStoppable())
    return SettleByLineProof();
  if (m_buffer->InheritedExchange()) {
    // A reply that the parent asked for is not waited for where the
    // transport can make sure that it never arrives here.
    bool newConnection = false;
    // S_OK means the transport made sure the reply cannot arrive. S_FALSE means it could not, and
    // since S_FALSE passes FAILED, control reaches the equality test below.
    const HRESULT hr = AbandonInheritedReplies(newConnection);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) return FinishAbandon(newConnection);
    // The inherited reply joins the ordinary owed replies awaited below.
    m_buffer->KeepInheritedOwed();
  }
  if (!m_buffer->ConnectionLost()) {
    // The rest of what earlier failures left behind may still be on its way:
    // one more timeout for it to end. That wait is not the message's own.
    const HRESULT drained = RunOwnCall([&] { return m_buffer->DrainOwedReplies(); });
    // Only a drain that succeeds forgets the owed replies. A failure falls through to proving the
    // line or abandoning.
    if (SUCCEEDED(drained)) {
      m_buffer->ForgetOwedReplies();
      return S_OK;
    }
  }
  // The drain failed on a line where AbandonReplies cannot stop a reply already on its way, so the
  // line is proved instead.
  if (!m_buffer->ConnectionLost() && !RepliesStoppable()) return SettleByLineProof();
  // No reply may come any more: a new connection, or a device clear.
  bool newConnection = false;
  // This is reached when the connection was lost, or when the drain failed and replies can be
  // stopped. For example, a socket that timed out while draining reconnects, and newConnection
  // comes back true.
  if (HRESULT hr = AbandonReplies(newConnection); FAILED(hr)) return hr;
  return FinishAbandon(newConnection);
}

HRESULT CIoSession::FinishAbandon(bool newConnection) {
  // Abandoned replies can no longer arrive, so they are forgotten even when the proof below fails.
  m_buffer->ForgetOwedReplies();
  // A device clear without a new connection leaves nothing to prove.
  if (!newConnection) return S_OK;
  // The proof is an exchange of its own, with a timeout of its own: neither
  // the wait for the owed replies nor the message's exchange takes from it.
  const HRESULT proved = RunOwnCall([&] { return ProveConnection(); });
  // A connection that was not proved is not used again: the next message
  // goes out on another new one.
  if (FAILED(proved)) m_buffer->NoteFailure(E_IO_CONNECTION_LOST);
  return proved;
}

HRESULT CIoSession::SettleByLineProof() {
  // Set before the proof, so a failure leaves it set, and the next SettleOwedReplies takes the
  // proof path first.
  m_lineUnproved = true;
  const HRESULT hr = RunOwnCall([&] { return ProveLine(); });
  if (FAILED(hr)) {
    // Whatever the proof left on its way is owed: the next message proves again.
    if (!m_buffer->Unsettled()) m_buffer->OweReply();
    return hr;
  }
  m_lineUnproved = false;
  m_buffer->ForgetOwedReplies();
  return S_OK;
}

HRESULT CIoSession::ProveConnection() {
  // What the read buffer held came over the old connection and answers
  // nothing on this one.
  if (HRESULT hr = DropBufferedInput(); FAILED(hr)) return hr;
  // The query goes straight to the transport: the write buffer holds the
  // message that waits.
  const std::string query = std::string(kProofQuery) + m_writeTerminator;
  int sent = 0;
  // The NoPoll form is used so that no status poll joins this exchange.
  HRESULT hr = LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(query.data()),
                                   static_cast<int>(query.size()), &sent, kIoKeepTimeout);
  if (FAILED(hr)) return hr;
  // Its reply is read as every reply is: to its end, within the proof's
  // deadline and the cap of a reply.
  std::string reply;
  hr = ReadStringNoPoll(&reply, kIoKeepTimeout);
  if (FAILED(hr)) return hr;
  // Numbers are read with the session's enum formatter, as ordinary member reads are.
  if (IsOne(reply, m_enums)) return S_OK;
  return m_reporter->ReportUnexpectedResponse("The instrument's reply to " + std::string(kProofQuery) +
                                              " on a new connection, " + os::QuotedText(reply) +
                                              ", is not 1.");
}

HRESULT CIoSession::DropStaleReplies() {
  // Owed replies and a lost connection are handled first; otherwise their bytes would be discarded
  // here as if they were stale.
  if (HRESULT hr = SettleConnection(); FAILED(hr)) return hr;
  // Drops the rest of an earlier response still held in the read buffer.
  if (HRESULT hr = m_buffer->FlushRead(); FAILED(hr)) return hr;
  const HRESULT hr = DiscardPendingInput();
  // The discard's result is handed to the buffer whether or not it failed; a lost connection is
  // then settled before the next message.
  m_buffer->NoteFailure(hr);
  // Per the transport contract, a write that follows right after this need not look again for a
  // closed peer.
  m_buffer->NoteInputDropped();
  return hr;
}

// ---------------------------------------------------------------------------
// Polling forms of ILowLevelIo: every successful operation is followed by the poll.

HRESULT CIoSession::LowLevelRead(SAFEARRAY** ppsaBuf, int count, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  // The closed check comes first, so a closed session never polls. The flag true says a read
  // completes a message, so the poll follows it.
  return RunPolled(*this, true, [&] { return LowLevelReadNoPoll(ppsaBuf, count, timeout); });
}

HRESULT CIoSession::LowLevelRead(BYTE* pBuf, int count, int* read, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  return RunPolled(*this, true, [&] { return LowLevelReadNoPoll(pBuf, count, read, timeout); });
}

HRESULT CIoSession::LowLevelReadString(BSTR* pbstrBuf, int count, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  return RunPolled(*this, true, [&] { return LowLevelReadStringNoPoll(pbstrBuf, count, timeout); });
}

HRESULT CIoSession::LowLevelReadString(std::string* out, int count, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  return RunPolled(*this, true, [&] { return LowLevelReadStringNoPoll(out, count, timeout); });
}

HRESULT CIoSession::LowLevelWrite(SAFEARRAY* psaBuf, int count, int* written, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  return RunPolled(*this, true, [&] { return LowLevelWriteNoPoll(psaBuf, count, written, timeout); });
}

HRESULT CIoSession::LowLevelWrite(const BYTE* pBuf, int count, int* written, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  return RunPolled(*this, true, [&] { return LowLevelWriteNoPoll(pBuf, count, written, timeout); });
}

HRESULT CIoSession::LowLevelWriteString(BSTR bstrBuf, int* written, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  return RunPolled(*this, true, [&] { return LowLevelWriteStringNoPoll(bstrBuf, written, timeout); });
}

HRESULT CIoSession::LowLevelWriteString(const std::string& text, int* written, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  return RunPolled(*this, true, [&] { return LowLevelWriteStringNoPoll(text, written, timeout); });
}

// ---------------------------------------------------------------------------
// Formatted operations

HRESULT CIoSession::PrintfNoFlush(const std::string& format, orx::IoArgList args) {
  // Adds no timeout of its own; the session's timeout governs.
  return VPrintfNoFlush(format, args, kIoKeepTimeout);
}

HRESULT CIoSession::Printf(const std::string& format, orx::IoArgList args) {
  return VPrintf(format, args, kIoKeepTimeout);
}

HRESULT CIoSession::VPrintfNoFlush(const std::string& format, orx::IoArgList& args, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  const HRESULT hr = CFormattedIo::VPrintf(m_buffer.get(), m_enums, format, args);
  // Partially formatted bytes are dropped so that none of them goes out ahead of a later message.
  if (FAILED(hr)) m_buffer->DiscardWrite();
  return hr;
}

HRESULT CIoSession::VPrintf(const std::string& format, orx::IoArgList& args, int32_t timeout) {
  // There is no closed check here, because VPrintfNoFlush makes it. The flush runs only after
  // formatting succeeded, and the nested guards share a single deadline.
  return RunPolled(*this, true, [&] {
    HRESULT hr = VPrintfNoFlush(format, args, timeout);
    if (SUCCEEDED(hr)) hr = FlushWrite(true, timeout);
    return hr;
  });
}

HRESULT CIoSession::ScanfNoFlush(const std::string& format, orx::IoArgList args) {
  return VScanfNoFlush(format, args, kIoKeepTimeout);
}

HRESULT CIoSession::ScanfNoFlushWithTimeout(const std::string& format, int32_t timeout, orx::IoArgList args) {
  return VScanfNoFlush(format, args, timeout);
}

HRESULT CIoSession::Scanf(const std::string& format, orx::IoArgList args) {
  return VScanf(format, args, kIoKeepTimeout);
}

HRESULT CIoSession::ScanfWithTimeout(const std::string& format, int32_t timeout, orx::IoArgList args) {
  // The timeout goes to this outer guard; the inner calls pass kIoKeepTimeout and run within that
  // deadline.
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  return VScanf(format, args, kIoKeepTimeout);
}

HRESULT CIoSession::VScanfNoFlush(const std::string& format, orx::IoArgList& args, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  // No FlushRead follows, so the unread rest of the response stays buffered for the next scan.
  return CFormattedIo::VScanf(m_buffer.get(), m_enums, format, args);
}

HRESULT CIoSession::VScanf(const std::string& format, orx::IoArgList& args, int32_t timeout) {
  return RunPolled(*this, true, [&] {
    HRESULT hr = VScanfNoFlush(format, args, timeout);
    // The rest of the response is dealt with only after a successful scan.
    if (SUCCEEDED(hr)) hr = FlushRead(timeout);
    return hr;
  });
}

HRESULT CIoSession::VQueryfNoPoll(const std::string& writeFormat, const std::string& readFormat,
                                  orx::IoArgList& args, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  std::shared_ptr<const orx::ParsedReadFormat> parsed;
  try {
    // The read format is parsed before any deadline starts or anything is written, so a format
    // that cannot be allocated sends nothing.
    parsed = orx::ParsedReadFormat::Get(readFormat);
  } catch (const std::bad_alloc&) {
    return m_reporter->ReportOutOfMemory("");
  }
  TimeoutGuard guard(*this, timeout);
  // The reply is framed by the format that reads it.
  orx::ReplyFramingScope framing(*this, orx::ReplyFramingOf(*parsed));
  // Runs before the write, so neither an owed reply nor an unsolicited line can answer this query.
  HRESULT hr = DropStaleReplies();
  if (SUCCEEDED(hr)) {
    hr = CFormattedIo::VPrintf(m_buffer.get(), m_enums, writeFormat, args);
    if (FAILED(hr)) m_buffer->DiscardWrite();
  }
  if (SUCCEEDED(hr)) hr = m_buffer->FlushWrite(true);
  // Both the write and the read use the same argument list by reference, so the read continues
  // from where the write left it.
  if (SUCCEEDED(hr)) hr = CFormattedIo::VScanf(m_buffer.get(), m_enums, *parsed, args);
  return hr;
}

HRESULT CIoSession::VQueryf(const std::string& writeFormat, const std::string& readFormat,
                            orx::IoArgList& args, int32_t timeout) {
  // A query completes a message, so the poll always follows.
  return RunPolled(*this, true, [&] { return VQueryfNoPoll(writeFormat, readFormat, args, timeout); });
}

HRESULT CIoSession::Queryf(const std::string& writeFormat, const std::string& readFormat,
                           orx::IoArgList args) {
  return VQueryf(writeFormat, readFormat, args, kIoKeepTimeout);
}

HRESULT CIoSession::QueryfNoPoll(const std::string& writeFormat, const std::string& readFormat,
                                 orx::IoArgList args) {
  return VQueryfNoPoll(writeFormat, readFormat, args, kIoKeepTimeout);
}

HRESULT CIoSession::QueryfWithTimeout(const std::string& writeFormat, const std::string& readFormat,
                                      int32_t timeout, orx::IoArgList args) {
  if (!m_buffer) return NotInitialized();
  // As in ScanfWithTimeout: the outer guard holds the timeout, and the inner calls keep it.
  TimeoutGuard guard(*this, timeout);
  return VQueryf(writeFormat, readFormat, args, kIoKeepTimeout);
}

HRESULT CIoSession::QueryfNoPollWithTimeout(const std::string& writeFormat, const std::string& readFormat,
                                            int32_t timeout, orx::IoArgList args) {
  return VQueryfNoPoll(writeFormat, readFormat, args, timeout);
}

// ---------------------------------------------------------------------------
// Polling forms of the typed families. Each runs its NoPoll twin through
// RunPolled; the flag says whether the twin completed a message.

HRESULT CIoSession::QueryString(const std::string& command, BSTR* out, int32_t timeout) {
  return RunPolled(*this, true, [&] { return QueryStringNoPoll(command, out, timeout); });
}
HRESULT CIoSession::QueryString(const std::string& command, std::string* out, int32_t timeout) {
  return RunPolled(*this, true, [&] { return QueryStringNoPoll(command, out, timeout); });
}
HRESULT CIoSession::QueryList(const std::string& command, SAFEARRAY** out, IoElementType eType,
                              const std::string& separators, int32_t timeout) {
  return RunPolled(*this, true, [&] { return QueryListNoPoll(command, out, eType, separators, timeout); });
}
HRESULT CIoSession::QueryList(const std::string& command, BSTR* elements, int count, int* read,
                              const std::string& separators, int32_t timeout) {
  return RunPolled(*this, true,
                   [&] { return QueryListNoPoll(command, elements, count, read, separators, timeout); });
}
HRESULT CIoSession::WriteBytes(SAFEARRAY* bytes, int count, int* written, bool flush, int32_t timeout) {
  // A write that is not flushed completes no message, so it is not followed by a poll.
  return RunPolled(*this, flush, [&] { return WriteBytesNoPoll(bytes, count, written, flush, timeout); });
}
HRESULT CIoSession::WriteBytes(const BYTE* buffer, int count, int* written, bool flush, int32_t timeout) {
  return RunPolled(*this, flush, [&] { return WriteBytesNoPoll(buffer, count, written, flush, timeout); });
}
HRESULT CIoSession::WriteBytes(BYTE value, bool flush, int32_t timeout) {
  return RunPolled(*this, flush, [&] { return WriteBytesNoPoll(value, flush, timeout); });
}
HRESULT CIoSession::WriteString(const char* text, bool flush, int32_t timeout) {
  return RunPolled(*this, flush, [&] { return WriteStringNoPoll(text, flush, timeout); });
}
HRESULT CIoSession::WriteString(BSTR text, bool flush, int32_t timeout) {
  return RunPolled(*this, flush, [&] { return WriteStringNoPoll(text, flush, timeout); });
}
HRESULT CIoSession::WriteString(const std::string& text, bool flush, int32_t timeout) {
  return RunPolled(*this, flush, [&] { return WriteStringNoPoll(text, flush, timeout); });
}
HRESULT CIoSession::WriteList(const std::string& command, SAFEARRAY* values, const std::string& separator,
                              bool flush, int32_t timeout) {
  return RunPolled(*this, flush, [&] { return WriteListNoPoll(command, values, separator, flush, timeout); });
}
HRESULT CIoSession::WriteList(SAFEARRAY* values, const std::string& separator, bool flush, int32_t timeout) {
  return RunPolled(*this, flush, [&] { return WriteListNoPoll(values, separator, flush, timeout); });
}
HRESULT CIoSession::WriteBinaryBlock(const std::string& command, SAFEARRAY* values, bool flush,
                                     int32_t timeout) {
  return RunPolled(*this, flush, [&] { return WriteBinaryBlockNoPoll(command, values, flush, timeout); });
}
HRESULT CIoSession::WriteBinaryBlock(SAFEARRAY* values, bool flush, int32_t timeout) {
  return RunPolled(*this, flush, [&] { return WriteBinaryBlockNoPoll(values, flush, timeout); });
}
HRESULT CIoSession::ReadBytes(SAFEARRAY** out, int count, bool flushRead, int32_t timeout) {
  // With flushRead false the response is left partly read and no poll follows; the single-byte
  // form below always polls.
  return RunPolled(*this, flushRead, [&] { return ReadBytesNoPoll(out, count, flushRead, timeout); });
}
HRESULT CIoSession::ReadBytes(BYTE* buffer, int count, int* read, bool flushRead, int32_t timeout) {
  return RunPolled(*this, flushRead,
                   [&] { return ReadBytesNoPoll(buffer, count, read, flushRead, timeout); });
}
HRESULT CIoSession::ReadBytes(BYTE* value, int32_t timeout) {
  return RunPolled(*this, true, [&] { return ReadBytesNoPoll(value, timeout); });
}
HRESULT CIoSession::ReadString(BSTR* pbstrResult, int32_t timeout) {
  return RunPolled(*this, true, [&] { return ReadStringNoPoll(pbstrResult, timeout); });
}
HRESULT CIoSession::ReadString(std::string* out, int32_t timeout) {
  return RunPolled(*this, true, [&] { return ReadStringNoPoll(out, timeout); });
}
HRESULT CIoSession::ReadList(SAFEARRAY** out, IoElementType eType, const std::string& separators,
                             int32_t timeout) {
  return RunPolled(*this, true, [&] { return ReadListNoPoll(out, eType, separators, timeout); });
}
HRESULT CIoSession::ReadList(BSTR* elements, int count, int* read, const std::string& separators,
                             int32_t timeout) {
  return RunPolled(*this, true, [&] { return ReadListNoPoll(elements, count, read, separators, timeout); });
}
HRESULT CIoSession::ReadBinaryBlock(SAFEARRAY** ppsaData, IoElementType eType, bool seekHeader,
                                    bool finishBlock, int32_t timeout) {
  // A block read that leaves the block unfinished is not polled after.
  return RunPolled(*this, finishBlock,
                   [&] { return ReadBinaryBlockNoPoll(ppsaData, eType, seekHeader, finishBlock, timeout); });
}

// Defines the polling forms for one element type. QueryNumber and ReadNumber poll only when they
// flush the read, while QueryList and ReadList always poll.
#define ORX_IO_DEFINE_POLLED(T)                                                                              \
  HRESULT CIoSession::QueryNumber(const std::string& command, T* out, bool flushRead, int32_t timeout) {     \
    return RunPolled(*this, flushRead, [&] { return QueryNumberNoPoll(command, out, flushRead, timeout); }); \
  }                                                                                                          \
  HRESULT CIoSession::QueryList(const std::string& command, T* elements, int count, int* read,               \
                                const std::string& separators, int32_t timeout) {                            \
    return RunPolled(*this, true,                                                                            \
                     [&] { return QueryListNoPoll(command, elements, count, read, separators, timeout); });  \
  }                                                                                                          \
  HRESULT CIoSession::WriteNumber(const std::string& command, T value, bool flush, int32_t timeout) {        \
    return RunPolled(*this, flush, [&] { return WriteNumberNoPoll(command, value, flush, timeout); });       \
  }                                                                                                          \
  HRESULT CIoSession::WriteNumber(T value, bool flush, int32_t timeout) {                                    \
    return RunPolled(*this, flush, [&] { return WriteNumberNoPoll(value, flush, timeout); });                \
  }                                                                                                          \
  HRESULT CIoSession::WriteList(const std::string& command, const T* values, int count,                      \
                                const std::string& separator, bool flush, int32_t timeout) {                 \
    return RunPolled(*this, flush,                                                                           \
                     [&] { return WriteListNoPoll(command, values, count, separator, flush, timeout); });    \
  }                                                                                                          \
  HRESULT CIoSession::WriteList(const T* values, int count, const std::string& separator, bool flush,        \
                                int32_t timeout) {                                                           \
    return RunPolled(*this, flush,                                                                           \
                     [&] { return WriteListNoPoll(values, count, separator, flush, timeout); });             \
  }                                                                                                          \
  HRESULT CIoSession::WriteBinaryBlock(const std::string& command, const T* values, int count, bool flush,   \
                                       int32_t timeout) {                                                    \
    return RunPolled(*this, flush,                                                                           \
                     [&] { return WriteBinaryBlockNoPoll(command, values, count, flush, timeout); });        \
  }                                                                                                          \
  HRESULT CIoSession::WriteBinaryBlock(const T* values, int count, bool flush, int32_t timeout) {            \
    return RunPolled(*this, flush, [&] { return WriteBinaryBlockNoPoll(values, count, flush, timeout); });   \
  }                                                                                                          \
  HRESULT CIoSession::ReadNumber(T* out, bool flushRead, int32_t timeout) {                                  \
    return RunPolled(*this, flushRead, [&] { return ReadNumberNoPoll(out, flushRead, timeout); });           \
  }                                                                                                          \
  HRESULT CIoSession::ReadList(T* elements, int count, int* read, const std::string& separators,             \
                               int32_t timeout) {                                                            \
    return RunPolled(*this, true,                                                                            \
                     [&] { return ReadListNoPoll(elements, count, read, separators, timeout); });            \
  }                                                                                                          \
  HRESULT CIoSession::ReadBinaryBlock(T* values, int count, int* read, bool seekHeader, bool finishBlock,    \
                                      int32_t timeout) {                                                     \
    return RunPolled(*this, finishBlock, [&] {                                                               \
      return ReadBinaryBlockNoPoll(values, count, read, seekHeader, finishBlock, timeout);                   \
    });                                                                                                      \
  }
// Expands once for each type in ORX_IO_NUMERIC_TYPES; the header's static_assert ties that list to
// the element type table.
ORX_IO_NUMERIC_TYPES(ORX_IO_DEFINE_POLLED)
#undef ORX_IO_DEFINE_POLLED
