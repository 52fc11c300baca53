// CInstrBuffer: the read and write buffers of an I/O session, between the
// formatted I/O engine and the raw transport.
//
// Writes collect in the write buffer and leave in pieces of its capacity;
// FlushWrite(true) sends the last piece with the write terminator and END.
// A full buffer leaves only when more bytes follow, so the last piece of a
// message is never empty and always carries the terminator. The terminator
// is not doubled when a message's text already ends with it; a message that
// ends with block data (WriteBinary) always gets one.
// Reads fetch the response in pieces of the read capacity and hand it out;
// a read terminator that ends the response is hidden from text reads (Read,
// ReadChar) but seen by ReadBinary. A status of S_IO_MORE_DATA from a text
// read means that another data byte of the response can be read; from
// ReadBinary it means that the response has not ended yet (the bytes of a
// block are counted by its reader, and the buffer fetches nothing beyond them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "io/engine/Callbacks.h"
#include "io/engine/IoInterfaces.h"
#include "io/engine/ResponseFraming.h"
#include "io/session/LineProof.h"
#include "platform/os/HotPath.h"

// What the buffer asks of its session before a message goes out while
// earlier failures left the connection unsettled (replies owed, a lost
// connection): the session drops the owed replies or starts over.
class IMessageGate {
 public:
  [[nodiscard]] virtual HRESULT SettleBeforeMessage() = 0;

 protected:
  ~IMessageGate() = default;
};

class CInstrBuffer final : public IIoBuffer {
 public:
  // Allocates both buffers with 4096 bytes; a failure is reported and leaves
  // the buffer unusable (Usable() false) until a later SetBufferSize succeeds.
  // gate, when given, is asked before a message goes out while the
  // connection is unsettled (see OwedReplies).
  CInstrBuffer(ILowLevelIo* transport, IErrorReporter* reporter, std::string_view readTerminator,
               std::string_view writeTerminator, IMessageGate* gate = nullptr);
  CInstrBuffer(const CInstrBuffer&) = delete;
  CInstrBuffer& operator=(const CInstrBuffer&) = delete;

  [[nodiscard]] HRESULT ReadChar(char* out) override;
  [[nodiscard]] HRESULT ReadBstr(BSTR* pbstrBuf, int count, bool flushRead) override;
  [[nodiscard]] HRESULT ReadSafeArray(SAFEARRAY** ppsaBuf, int count, bool flushRead) override;
  [[nodiscard]] HRESULT Read(char* pBuf, int count, int* read, bool flushRead) override;
  [[nodiscard]] HRESULT Read(BYTE* pBuf, int count, int* read, bool flushRead) override;
  [[nodiscard]] HRESULT PushBack() override;
  [[nodiscard]] HRESULT ReadBinary(BYTE* pBuf, int count, int* read, bool flushRead) override;
  [[nodiscard]] HRESULT WriteChar(char value, bool flush) override;
  [[nodiscard]] HRESULT WriteBstr(BSTR text, int* written, bool flush) override;
  [[nodiscard]] HRESULT WriteSafeArray(SAFEARRAY* bytes, int count, int* written, bool flush) override;
  [[nodiscard]] HRESULT WriteCString(const char* text, int* written, bool flush) override;
  ORX_HOT_PATH [[nodiscard]] HRESULT Write(const void* data, int count, int* written, bool flush) override;
  [[nodiscard]] HRESULT WriteBinary(const void* data, int count, int* written, bool flush) override;
  ORX_HOT_PATH [[nodiscard]] HRESULT FlushRead() override;
  [[nodiscard]] HRESULT FlushWrite(bool end) override;
  [[nodiscard]] HRESULT SetBufferSize(int mask, int size) override;
  [[nodiscard]] HRESULT GetReadBufferSize(int* size) override;
  [[nodiscard]] HRESULT GetWriteBufferSize(int* size) override;
  // Lends the unread data bytes of the buffer (never the read terminator
  // that ends the response) to the engine's scanners.
  std::string_view PeekBuffered() override;
  [[nodiscard]] HRESULT ConsumeBuffered(size_t count) override;
  bool GetOption() override { return m_swap; }
  [[nodiscard]] HRESULT SetOption(bool swap) override {
    m_swap = swap;
    return S_OK;
  }
  virtual ~CInstrBuffer() = default;

  // Read into a string: appends the data bytes that Read into a buffer of
  // count bytes would hand out to out, without a buffer in between, and
  // returns what Read returns.
  ORX_HOT_PATH [[nodiscard]] HRESULT ReadAppend(std::string& out, int count);
  // Replaces the write terminator, keeping what the write buffer holds.
  [[nodiscard]] HRESULT SetWriteTerminator(std::string_view terminator);
  // Drops what the write buffer holds and has not sent: the rest of a message
  // whose formatting failed never goes out in front of a later one.
  void DiscardWrite() noexcept {
    m_writeCount = 0;
    m_blockAtEnd = false;
  }
  // Replaces the read terminator.
  void SetReadTerminator(std::string_view terminator);
  // Consumes the one byte that ends a block whose data has been read: from
  // the buffer when it holds one; else, while the response goes on, with a
  // text read under the session's termination character (a socket has no
  // END, so a binary read of that byte could not tell that the response
  // ended). S_OK when the response has ended, S_IO_MORE_DATA when more follows.
  [[nodiscard]] HRESULT ReadBlockEnd();
  // Replies owed: every read that failed (a timeout, say) owes one, and a
  // response that the driver stopped reading before its end (by its framing:
  // a line feed inside block data is no end) owes its rest. Their bytes may
  // still arrive and must not answer a later query: before the next message
  // they are dropped by their framing. While replies are owed, the response
  // whose bytes are arriving is the oldest of them, so every response that
  // ends takes one.
  int OwedReplies() const noexcept { return m_owed; }
  // Whether something must be settled before the next message goes out:
  // replies owed, a response not read to its end, or a lost connection.
  bool Unsettled() const noexcept {
    return m_owed > 0 || m_inherited || m_connectionLost || m_framing.InResponse();
  }
  // A read past this buffer (direct I/O) failed.
  void OweReply() noexcept { ++m_owed; }
  // Bytes that a read past this buffer (direct I/O) received, failed or not;
  // messageEnded: the transport said the message ended there (END).
  void NoteReceived(const uint8_t* bytes, int count, bool messageEnded) noexcept;
  // Stops reading a response that has not ended (it passed a limit): what
  // the buffer holds of it is dropped and its rest is owed, so that it is
  // dropped within one timeout before the next message.
  void AbandonResponse() noexcept {
    m_readPosition = m_readEnd = m_dataEnd = 1;
    m_lastIndex = -1;
    m_end = true;
    m_endAtTermChar = false;
  }
  // How the replies to the messages written from now on are framed (by what
  // they ask; io/engine/ReplyFraming.h); returns the framing it replaces.
  // Each message applies it as it goes out, after what was owed before it
  // has been settled: an owed reply keeps the framing of the query that owes it.
  orx::ReplyFraming SetReplyFraming(orx::ReplyFraming framing) noexcept {
    const orx::ReplyFraming previous = m_replyFraming;
    m_replyFraming = framing;
    return previous;
  }
  // A message went out past this buffer (direct I/O): its reply is framed
  // as the messages written now are.
  void NoteMessageSent() noexcept { m_framing.SetReplyFraming(m_replyFraming); }
  // The connection was lost: the next message goes over a new one.
  bool ConnectionLost() const noexcept { return m_connectionLost; }
  // Notes a transport failure: a lost connection marks the buffer for a new one.
  void NoteFailure(HRESULT hr) noexcept {
    if (hr == E_IO_CONNECTION_LOST) m_connectionLost = true;
  }
  // After a new connection or a device clear: nothing is owed any more, and
  // the next byte begins a response.
  void ForgetOwedReplies() noexcept {
    m_owed = 0;
    m_inherited = false;
    m_connectionLost = false;
    m_framing.Reset();
  }
  // A child of fork() took this buffer over while a thread of its parent had
  // an exchange under way: what the buffer holds of its reply is dropped,
  // and the reply is owed, to be abandoned before the child's first message.
  void InheritExchange() noexcept {
    AbandonResponse();
    if (m_owed == 0) m_owed = 1;
    m_inherited = true;
  }
  // Whether the replies owed include one that the parent asked for.
  bool InheritedExchange() const noexcept { return m_inherited; }
  // The transport cannot stop the parent's reply: it stays owed, and is
  // awaited and dropped as every owed reply is.
  void KeepInheritedOwed() noexcept { m_inherited = false; }
  // Whatever the connection held was dropped unread, just before a query:
  // the next byte begins a response.
  void NoteInputDropped() noexcept { m_framing.Reset(); }
  // Empties the read buffer and reads the transport until every owed reply
  // has ended by its framing (S_OK), or a read fails (its failure; the rest
  // stays owed), or the end cannot be told (an indefinite block, a block
  // longer than kMaxReplyBytes: E_FAIL) or
  // a reply passes kMaxReplyBytes (E_UNEXPECTED).
  [[nodiscard]] HRESULT DrainOwedReplies();
  // The answers of a line's latest proofs (a serial line): a whole line that
  // repeats one of them, where a response would start, is no response and is
  // dropped unread. Null, or none kept: nothing is dropped so.
  void SetProofAnswers(const orx::LineProofState* proofs) noexcept { m_proofs = proofs; }
  // Whether both buffers are allocated.
  bool Usable() const noexcept { return m_readUsable && m_writeUsable; }

  [[nodiscard]] HRESULT AllocateReadBuffer(int size);
  [[nodiscard]] HRESULT AllocateWriteBuffer(int size);

 private:
  ORX_HOT_PATH [[nodiscard]] HRESULT FillReadBuffer();
  // FlushRead of a response that has not ended: reads the transport until
  // it ends (S_OK), a read fails, or past kMaxReplyBytes (an I/O error).
  [[nodiscard]] HRESULT DrainResponse();
  // One transport read into destination; sets the end flag from its result
  // and keeps track of owed replies.
  [[nodiscard]] HRESULT TransportRead(BYTE* destination, int count, int* got);
  // Whether count bytes that a read took at the start of a response, ended
  // by the termination character, repeat a proof's answer (SetProofAnswers).
  bool RepeatsProofAnswer(const uint8_t* bytes, int count, bool atTermChar) const noexcept {
    return m_proofs && atTermChar && count > 0 && m_proofs->IsAnswered({bytes, static_cast<size_t>(count)});
  }
  // Unconsumed bytes, a trailing read terminator included.
  int ReadCount() const noexcept { return m_readEnd - m_readPosition; }
  // Unconsumed data bytes: without the read terminator that ends the response.
  int DataLength() const noexcept { return m_readPosition < m_dataEnd ? m_dataEnd - m_readPosition : 0; }
  // Where the data of the bytes held ends: before a read terminator that ends
  // the response, else at their end.
  void UpdateDataEnd() noexcept;
  void CopyFromReadBuffer(uint8_t* destination, int n, bool textMode);
  // Consumes n bytes that were handed out; a text read that leaves only the
  // terminator of the response consumes it too.
  void Consume(int n, bool textMode) noexcept;
  // Read and ReadAppend: copy(offset, bytes, n) hands out n data bytes that
  // land at offset of the read.
  template <class Copy>
  [[nodiscard]] HRESULT ReadText(int count, int* read, bool flushRead, Copy&& copy);
  // block: the bytes are block data (WriteBinary), not text.
  [[nodiscard]] HRESULT WriteBytes(const uint8_t* data, int count, int* written, bool flush, bool block);
  // Sends what the write buffer holds (at least a byte) as one transport
  // write, with the write terminator and END when end is set (the transport's
  // END setting must already be off when it is not), and empties the buffer.
  ORX_HOT_PATH [[nodiscard]] HRESULT SendWritten(bool end);
  // S_IO_MORE_DATA when a data byte can still be read, S_OK at the end of the
  // response (fetching the next piece when the buffer ran empty mid-response).
  [[nodiscard]] HRESULT PendingStatus();

  ILowLevelIo* m_transport;
  IErrorReporter* m_reporter;
  // Byte 0 keeps the last byte handed out before a refill, so that it can
  // still be pushed back; the transport fills from byte 1.
  // Neither is cleared when made: only bytes written into them are read.
  std::unique_ptr<uint8_t[]> m_readBuffer;
  std::unique_ptr<uint8_t[]> m_writeBuffer;  // write capacity plus the terminator's length
  int m_readCapacity = 0;
  int m_writeCapacity = 0;
  int m_readPosition = 1;  // next unconsumed byte
  int m_readEnd = 1;       // one past the last byte read from the transport
  int m_dataEnd = 1;       // one past the last data byte
  int m_lastIndex = -1;    // the last byte handed out, -1 when none can be pushed back
  int m_writeCount = 0;
  bool m_blockAtEnd = false;       // the bytes waiting end with block data
  bool m_end = true;               // the bytes held end the response
  bool m_endAtTermChar = false;    // ... by the termination character, not the transport's END
  bool m_messageOpen = false;      // a piece of the message being written went out without END
  bool m_connectionLost = false;   // see ConnectionLost
  int m_owed = 0;                  // see OwedReplies
  bool m_inherited = false;        // see InheritedExchange
  orx::ResponseFraming m_framing;  // where the bytes received stand in the responses
  orx::ReplyFraming m_replyFraming = orx::ReplyFraming::Blocks;  // see SetReplyFraming
  IMessageGate* m_gate;
  const orx::LineProofState* m_proofs = nullptr;  // see SetProofAnswers
  std::string m_writeTerminator;
  std::string m_readTerminator;
  bool m_swap = true;
  bool m_readUsable = false;
  bool m_writeUsable = false;
};
