// The I/O session interfaces: IIoSession (what the driver's nodes talk to),
// ILowLevelIo (the raw transport beneath it) and IIoBuffer (the byte sink and
// source of the formatted I/O engine). They sit with the engine, at the
// bottom of io/: the engine needs IIoBuffer only, the buffered session
// (io/session) implements IIoSession and ILowLevelIo.
//
// Contract shared by every implementation:
// - Every operation returns an HRESULT unless its comment says otherwise.
//   Besides S_OK one success code occurs, S_IO_MORE_DATA: a read stopped at
//   the requested count before the instrument ended its message.
// - Timeouts are milliseconds. kIoKeepTimeout (-2) keeps the session's timeout;
//   any greater value (-1 included) is set for the one call and the previous
//   value is restored afterwards, also when the call fails.
// - An operation X with a NoPoll twin runs the twin and, when it succeeded and
//   completed a message, runs PollInstrumentErrors once and returns its result.
//   NoPoll operations never poll; the status poll itself uses only them.
// - Null out-pointers are reported through the session's IErrorReporter; BSTR
//   and SAFEARRAY outputs are set to null first and stay null on failure.
// - Elements wider than one byte of binary blocks travel most significant byte
//   first while the buffer's byte-swap option is true (the session default).
// - None of the three takes a lock; one thread at a time uses a session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/engine/Callbacks.h"
#include "io/engine/IoArgs.h"
#include "io/engine/ReplyFraming.h"
#include "platform/com/Types.h"

struct SAFEARRAY;

// A read stopped at the requested count; more bytes of the response are pending.
inline constexpr HRESULT S_IO_MORE_DATA = 0x00040102;

// A transport's failure for a connection that is gone (VISA's
// VI_ERROR_CONN_LOST under facility 4): the next message needs a new one.
inline constexpr HRESULT E_IO_CONNECTION_LOST = static_cast<HRESULT>(0x800400A6u);
// Another session's lock keeps this one out (VI_ERROR_RSRC_LOCKED): a new
// connection that could not take its session's lock again says so as it is.
inline constexpr HRESULT E_IO_RESOURCE_LOCKED = static_cast<HRESULT>(0x8004000Fu);

// The timeout argument that keeps the session's timeout.
inline constexpr int32_t kIoKeepTimeout = -2;

// Element type of the SAFEARRAY forms of the list and block reads. Values
// outside this list (3 among them) are refused; String serves lists only.
enum class IoElementType : int32_t {
  Byte = 0,    // VT_UI1
  Short = 1,   // VT_I2
  Long = 2,    // VT_I4
  Float = 4,   // VT_R4
  Double = 5,  // VT_R8
  String = 6,  // VT_BSTR
};

// The raw transport: unbuffered reads and writes that go straight to the
// device. A read returns S_OK when it ended at END or at the enabled
// termination character, S_IO_MORE_DATA when it stopped at the count.
class ILowLevelIo {
 public:
  [[nodiscard]] virtual HRESULT SetTerminationCharacterEnabled(bool enabled) = 0;
  [[nodiscard]] virtual HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) = 0;
  // Whether the last byte of a write carries END.
  [[nodiscard]] virtual HRESULT SetSendEndEnabled(bool enabled) = 0;
  [[nodiscard]] virtual HRESULT GetSendEndEnabled(bool* pbEnabled) = 0;
  [[nodiscard]] virtual HRESULT LowLevelRead(SAFEARRAY** ppsaBuf, int count, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelRead(BYTE* pBuf, int count, int* read, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelReadNoPoll(SAFEARRAY** ppsaBuf, int count, int32_t timeout) = 0;
  // The byte forms set *read also when the read fails: the bytes that
  // arrived before the failure are in pBuf and gone from the connection.
  [[nodiscard]] virtual HRESULT LowLevelReadNoPoll(BYTE* pBuf, int count, int* read, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelReadString(BSTR* pbstrBuf, int count, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelReadString(std::string* out, int count, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelReadStringNoPoll(BSTR* pbstrBuf, int count, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelReadStringNoPoll(std::string* out, int count, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelWrite(SAFEARRAY* psaBuf, int count, int* written,
                                              int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelWrite(const BYTE* pBuf, int count, int* written, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelWriteNoPoll(SAFEARRAY* psaBuf, int count, int* written,
                                                    int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelWriteNoPoll(const BYTE* pBuf, int count, int* written,
                                                    int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelWriteString(BSTR bstrBuf, int* written, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelWriteString(const std::string& text, int* written,
                                                    int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelWriteStringNoPoll(BSTR bstrBuf, int* written, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT LowLevelWriteStringNoPoll(const std::string& text, int* written,
                                                          int32_t timeout) = 0;
  // True when the last successful read ended at the termination character
  // rather than at the transport's END. A transport without END (a socket, a
  // serial line) ends every message so; inside binary block data such a stop
  // does not end the response.
  virtual bool LastReadEndedAtTermChar() const noexcept { return false; }

 protected:
  ~ILowLevelIo() = default;
};

// The byte sink and source of the formatted I/O engine. Reads return
// S_IO_MORE_DATA while bytes of the response remain and S_OK with its last
// data byte; text reads never see the read terminator that ends a response.
// With flushRead the rest of the response is discarded after a read; with
// flush the buffer is sent as a complete message after a write.
class IIoBuffer {
 public:
  // One byte.
  [[nodiscard]] virtual HRESULT ReadChar(char* out) = 0;
  // Up to count bytes as a new BSTR, byte for byte.
  [[nodiscard]] virtual HRESULT ReadBstr(BSTR* pbstrBuf, int count, bool flushRead) = 0;
  // Up to count bytes as a new VT_UI1 array.
  [[nodiscard]] virtual HRESULT ReadSafeArray(SAFEARRAY** ppsaBuf, int count, bool flushRead) = 0;
  [[nodiscard]] virtual HRESULT Read(char* pBuf, int count, int* read, bool flushRead) = 0;
  // Up to count bytes of text data.
  [[nodiscard]] virtual HRESULT Read(BYTE* pBuf, int count, int* read, bool flushRead) = 0;
  // Un-reads the last byte read; fails when nothing was read.
  [[nodiscard]] virtual HRESULT PushBack() = 0;
  // Up to count bytes of block data: the termination character is switched
  // off and the read terminator counts as data.
  [[nodiscard]] virtual HRESULT ReadBinary(BYTE* pBuf, int count, int* read, bool flushRead) = 0;
  [[nodiscard]] virtual HRESULT WriteChar(char value, bool flush) = 0;
  [[nodiscard]] virtual HRESULT WriteBstr(BSTR text, int* written, bool flush) = 0;
  [[nodiscard]] virtual HRESULT WriteSafeArray(SAFEARRAY* bytes, int count, int* written, bool flush) = 0;
  [[nodiscard]] virtual HRESULT WriteCString(const char* text, int* written, bool flush) = 0;
  [[nodiscard]] virtual HRESULT Write(const void* data, int count, int* written, bool flush) = 0;
  // Block data: written as Write does, but a message that ends with it always
  // gets the write terminator, also when its last bytes equal the terminator
  // (they are data, not the end of the message).
  [[nodiscard]] virtual HRESULT WriteBinary(const void* data, int count, int* written, bool flush) {
    return Write(data, count, written, flush);
  }
  // Discards the rest of the response and empties the read buffer.
  [[nodiscard]] virtual HRESULT FlushRead() = 0;
  // Sends the write buffer; with end, as a complete message (terminator, END).
  [[nodiscard]] virtual HRESULT FlushWrite(bool end) = 0;
  // Resizes the read buffer (mask 0), the write buffer (1) or both (2).
  [[nodiscard]] virtual HRESULT SetBufferSize(int mask, int size) = 0;
  [[nodiscard]] virtual HRESULT GetReadBufferSize(int* size) = 0;
  [[nodiscard]] virtual HRESULT GetWriteBufferSize(int* size) = 0;
  // The byte-swap option: true sends and reads block elements most
  // significant byte first. Returns the option, not an HRESULT.
  virtual bool GetOption() = 0;
  [[nodiscard]] virtual HRESULT SetOption(bool swap) = 0;

  // Lending the read buffer, so that the engine scans a number or a word
  // without a call per byte. PeekBuffered shows the data bytes of the
  // response that the buffer holds now (never the read terminator that ends
  // the response), valid until the next call on the buffer; empty when the
  // buffer lends nothing (the default), and the engine then reads byte by
  // byte. ConsumeBuffered(count) consumes the first count bytes of that view
  // as count ReadChar calls would (PushBack then un-reads the last of them);
  // count is smaller than the view (but see LendsToTheEnd), since the view's
  // last byte is otherwise read with ReadChar, whose status tells whether the
  // response goes on. A count of the view's size or more gives E_INVALIDARG
  // and consumes nothing.
  //
  // A buffer that holds the whole rest of the response may say so with
  // LendsToTheEnd (true for the view PeekBuffered handed out last): the
  // view's last byte is then the response's last, which ReadChar would return
  // with S_OK, so the engine takes it from the view too, and ConsumeBuffered
  // accepts a count up to the view's size.
  virtual std::string_view PeekBuffered() { return {}; }
  virtual bool LendsToTheEnd() { return false; }
  [[nodiscard]] virtual HRESULT ConsumeBuffered(size_t count) { return count == 0 ? S_OK : E_INVALIDARG; }

 protected:
  ~IIoBuffer() = default;
};

// The session the driver's nodes talk to. The formatted operations take a
// format in the grammar of the formatted I/O engine and a typed argument list
// (orx::IoArgList): the values of the write conversions first, then the
// out-pointers of the read conversions. The V forms consume their list in place.
class IIoSession {
 public:
  // --- Session operations ---

  // Opens the session to the resource; the three call-back pointers are
  // required (E_POINTER) and kept without being owned.
  [[nodiscard]] virtual HRESULT Initialize(const std::string& resource, IInstrErrorPoller* poller,
                                           IErrorReporter* reporter, IEnumFormatter* enums) = 0;
  [[nodiscard]] virtual HRESULT Close() = 0;
  // Serial poll: the IEEE 488.2 status byte.
  [[nodiscard]] virtual HRESULT ReadStatusByte(int16_t* psStatusByte) = 0;
  // Device clear.
  [[nodiscard]] virtual HRESULT Clear() = 0;
  // The read terminator (default "\n"); returns the text, not an HRESULT.
  virtual std::string GetReadTerminator() = 0;
  [[nodiscard]] virtual HRESULT SetReadTerminator(const std::string& terminator) = 0;
  // The write terminator (default "\n"); returns the text, not an HRESULT.
  virtual std::string GetWriteTerminator() = 0;
  [[nodiscard]] virtual HRESULT SetWriteTerminator(const std::string& terminator) = 0;
  // The byte-swap option of the buffers; returns it, not an HRESULT.
  virtual bool GetBufferOption() = 0;
  [[nodiscard]] virtual HRESULT SetBufferOption(bool swap) = 0;
  [[nodiscard]] virtual HRESULT SetTimeout(int32_t milliseconds) = 0;
  [[nodiscard]] virtual HRESULT GetTimeout(int32_t* plTimeout) = 0;
  [[nodiscard]] virtual HRESULT SetTerminationCharacter(char termChar) = 0;
  [[nodiscard]] virtual HRESULT GetTerminationCharacter(char* pcTermChar) = 0;
  [[nodiscard]] virtual HRESULT SetTerminationCharacterEnabled(bool enabled) = 0;
  [[nodiscard]] virtual HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) = 0;
  // Resizes the read buffer (mask 0), the write buffer (1) or both (2).
  [[nodiscard]] virtual HRESULT SetBufferSize(int mask, int size) = 0;
  [[nodiscard]] virtual HRESULT GetReadBufferSize(int* size) = 0;
  [[nodiscard]] virtual HRESULT GetWriteBufferSize(int* size) = 0;
  // Sends the write buffer; with sendEnd as a complete message.
  [[nodiscard]] virtual HRESULT FlushWrite(bool sendEnd, int32_t timeout) = 0;
  // Discards the rest of the current response and empties the read buffer.
  [[nodiscard]] virtual HRESULT FlushRead(int32_t timeout) = 0;
  // Before the caller writes a query of its own: drops what is left of
  // earlier responses, so that no stale reply answers the query. The rest of
  // a response that an earlier failure (a timeout) left behind is awaited for
  // one more timeout and dropped, or made sure never to come; reply bytes the
  // transport has already received are dropped without waiting for more. The
  // session's own query operations do this themselves.
  [[nodiscard]] virtual HRESULT DiscardStaleReplies(int32_t timeout) = 0;
  // How the replies to the messages written from now on are framed (see
  // io/engine/ReplyFraming.h); returns the framing it replaces. Blocks
  // (looked for) by default; a caller that writes a query whose read format
  // it knows says so around the query with orx::ReplyFramingScope. The
  // session's own query operations frame their replies themselves: a typed
  // query (string, number, list) as text, Queryf by its read format.
  virtual orx::ReplyFraming SetReplyFraming(orx::ReplyFraming framing) noexcept = 0;
  // Locks the resource: lockType 0 exclusive, 1 shared.
  [[nodiscard]] virtual HRESULT Lock(int32_t lockType, int32_t timeout, const std::string& requestedKey,
                                     std::string* accessKey) = 0;
  [[nodiscard]] virtual HRESULT Unlock() = 0;
  // Runs the status poll of the IInstrErrorPoller given to Initialize.
  [[nodiscard]] virtual HRESULT PollInstrumentErrors() = 0;

  // --- Formatted operations ---

  // Formats into the write buffer, sends it as a complete message, polls.
  [[nodiscard]] virtual HRESULT Printf(const std::string& format, orx::IoArgList args) = 0;
  // Formats into the write buffer only.
  [[nodiscard]] virtual HRESULT PrintfNoFlush(const std::string& format, orx::IoArgList args) = 0;
  [[nodiscard]] virtual HRESULT VPrintf(const std::string& format, orx::IoArgList& args, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT VPrintfNoFlush(const std::string& format, orx::IoArgList& args,
                                               int32_t timeout) = 0;
  // Parses from the read buffer, discards the rest of the response, polls.
  [[nodiscard]] virtual HRESULT Scanf(const std::string& format, orx::IoArgList args) = 0;
  // Parses only.
  [[nodiscard]] virtual HRESULT ScanfNoFlush(const std::string& format, orx::IoArgList args) = 0;
  [[nodiscard]] virtual HRESULT ScanfWithTimeout(const std::string& format, int32_t timeout,
                                                 orx::IoArgList args) = 0;
  [[nodiscard]] virtual HRESULT ScanfNoFlushWithTimeout(const std::string& format, int32_t timeout,
                                                        orx::IoArgList args) = 0;
  [[nodiscard]] virtual HRESULT VScanf(const std::string& format, orx::IoArgList& args, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT VScanfNoFlush(const std::string& format, orx::IoArgList& args,
                                              int32_t timeout) = 0;
  // Discards a stale response, formats and sends the write format as a
  // complete message, parses the read format; the read is not flushed.
  [[nodiscard]] virtual HRESULT Queryf(const std::string& writeFormat, const std::string& readFormat,
                                       orx::IoArgList args) = 0;
  [[nodiscard]] virtual HRESULT QueryfNoPoll(const std::string& writeFormat, const std::string& readFormat,
                                             orx::IoArgList args) = 0;
  [[nodiscard]] virtual HRESULT QueryfWithTimeout(const std::string& writeFormat,
                                                  const std::string& readFormat, int32_t timeout,
                                                  orx::IoArgList args) = 0;
  [[nodiscard]] virtual HRESULT QueryfNoPollWithTimeout(const std::string& writeFormat,
                                                        const std::string& readFormat, int32_t timeout,
                                                        orx::IoArgList args) = 0;
  [[nodiscard]] virtual HRESULT VQueryf(const std::string& writeFormat, const std::string& readFormat,
                                        orx::IoArgList& args, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT VQueryfNoPoll(const std::string& writeFormat, const std::string& readFormat,
                                              orx::IoArgList& args, int32_t timeout) = 0;

  // --- Typed families ---
  // A form with a command writes the command first (as a complete message for
  // the queries, as the start of the message for the writes). flush completes
  // the message of a write; flushRead discards the rest of the response after
  // a read; seekHeader skips everything before a block's "#"; finishBlock
  // drains the block's unread data and the byte after it. Counts are element
  // counts; `read` receives the elements (bytes for ReadBytes) delivered.

  // Writes the command as a complete message and reads the whole response.
  [[nodiscard]] virtual HRESULT QueryString(const std::string& command, BSTR* out, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryString(const std::string& command, std::string* out,
                                            int32_t timeout) = 0;

  // Writes the command as a complete message and reads the whole response. Never polls.
  [[nodiscard]] virtual HRESULT QueryStringNoPoll(const std::string& command, BSTR* out, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryStringNoPoll(const std::string& command, std::string* out,
                                                  int32_t timeout) = 0;

  // Writes the command as a complete message and reads one number.
  [[nodiscard]] virtual HRESULT QueryNumber(const std::string& command, BYTE* out, bool flushRead,
                                            int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryNumber(const std::string& command, int16_t* out, bool flushRead,
                                            int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryNumber(const std::string& command, int32_t* out, bool flushRead,
                                            int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryNumber(const std::string& command, float* out, bool flushRead,
                                            int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryNumber(const std::string& command, double* out, bool flushRead,
                                            int32_t timeout) = 0;

  // Writes the command as a complete message and reads one number. Never polls.
  [[nodiscard]] virtual HRESULT QueryNumberNoPoll(const std::string& command, BYTE* out, bool flushRead,
                                                  int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryNumberNoPoll(const std::string& command, int16_t* out, bool flushRead,
                                                  int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryNumberNoPoll(const std::string& command, int32_t* out, bool flushRead,
                                                  int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryNumberNoPoll(const std::string& command, float* out, bool flushRead,
                                                  int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryNumberNoPoll(const std::string& command, double* out, bool flushRead,
                                                  int32_t timeout) = 0;

  // Writes the command as a complete message and reads a list.
  [[nodiscard]] virtual HRESULT QueryList(const std::string& command, SAFEARRAY** out, IoElementType eType,
                                          const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryList(const std::string& command, BSTR* elements, int count, int* read,
                                          const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryList(const std::string& command, BYTE* elements, int count, int* read,
                                          const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryList(const std::string& command, int16_t* elements, int count, int* read,
                                          const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryList(const std::string& command, int32_t* elements, int count, int* read,
                                          const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryList(const std::string& command, float* elements, int count, int* read,
                                          const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryList(const std::string& command, double* elements, int count, int* read,
                                          const std::string& separators, int32_t timeout) = 0;

  // Writes the command as a complete message and reads a list. Never polls.
  [[nodiscard]] virtual HRESULT QueryListNoPoll(const std::string& command, SAFEARRAY** out,
                                                IoElementType eType, const std::string& separators,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryListNoPoll(const std::string& command, BSTR* elements, int count,
                                                int* read, const std::string& separators,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryListNoPoll(const std::string& command, BYTE* elements, int count,
                                                int* read, const std::string& separators,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryListNoPoll(const std::string& command, int16_t* elements, int count,
                                                int* read, const std::string& separators,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryListNoPoll(const std::string& command, int32_t* elements, int count,
                                                int* read, const std::string& separators,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryListNoPoll(const std::string& command, float* elements, int count,
                                                int* read, const std::string& separators,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT QueryListNoPoll(const std::string& command, double* elements, int count,
                                                int* read, const std::string& separators,
                                                int32_t timeout) = 0;

  // Writes raw bytes.
  [[nodiscard]] virtual HRESULT WriteBytes(SAFEARRAY* bytes, int count, int* written, bool flush,
                                           int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBytes(const BYTE* buffer, int count, int* written, bool flush,
                                           int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBytes(BYTE value, bool flush, int32_t timeout) = 0;

  // Writes raw bytes. Never polls.
  [[nodiscard]] virtual HRESULT WriteBytesNoPoll(SAFEARRAY* bytes, int count, int* written, bool flush,
                                                 int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBytesNoPoll(const BYTE* buffer, int count, int* written, bool flush,
                                                 int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBytesNoPoll(BYTE value, bool flush, int32_t timeout) = 0;

  // Writes the bytes of a text.
  [[nodiscard]] virtual HRESULT WriteString(const char* text, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteString(BSTR text, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteString(const std::string& text, bool flush, int32_t timeout) = 0;

  // Writes the bytes of a text. Never polls.
  [[nodiscard]] virtual HRESULT WriteStringNoPoll(const char* text, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteStringNoPoll(BSTR text, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteStringNoPoll(const std::string& text, bool flush, int32_t timeout) = 0;

  // Writes a decimal number, after the command where one is given.
  [[nodiscard]] virtual HRESULT WriteNumber(const std::string& command, BYTE value, bool flush,
                                            int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumber(const std::string& command, int16_t value, bool flush,
                                            int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumber(const std::string& command, int32_t value, bool flush,
                                            int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumber(const std::string& command, float value, bool flush,
                                            int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumber(const std::string& command, double value, bool flush,
                                            int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumber(BYTE value, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumber(int16_t value, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumber(int32_t value, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumber(float value, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumber(double value, bool flush, int32_t timeout) = 0;

  // Writes a decimal number, after the command where one is given. Never polls.
  [[nodiscard]] virtual HRESULT WriteNumberNoPoll(const std::string& command, BYTE value, bool flush,
                                                  int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumberNoPoll(const std::string& command, int16_t value, bool flush,
                                                  int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumberNoPoll(const std::string& command, int32_t value, bool flush,
                                                  int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumberNoPoll(const std::string& command, float value, bool flush,
                                                  int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumberNoPoll(const std::string& command, double value, bool flush,
                                                  int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumberNoPoll(BYTE value, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumberNoPoll(int16_t value, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumberNoPoll(int32_t value, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumberNoPoll(float value, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteNumberNoPoll(double value, bool flush, int32_t timeout) = 0;

  // Writes numbers joined by the separator, after the command where one is given.
  [[nodiscard]] virtual HRESULT WriteList(const std::string& command, SAFEARRAY* values,
                                          const std::string& separator, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteList(const std::string& command, const BYTE* values, int count,
                                          const std::string& separator, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteList(const std::string& command, const int16_t* values, int count,
                                          const std::string& separator, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteList(const std::string& command, const int32_t* values, int count,
                                          const std::string& separator, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteList(const std::string& command, const float* values, int count,
                                          const std::string& separator, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteList(const std::string& command, const double* values, int count,
                                          const std::string& separator, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteList(SAFEARRAY* values, const std::string& separator, bool flush,
                                          int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteList(const BYTE* values, int count, const std::string& separator,
                                          bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteList(const int16_t* values, int count, const std::string& separator,
                                          bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteList(const int32_t* values, int count, const std::string& separator,
                                          bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteList(const float* values, int count, const std::string& separator,
                                          bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteList(const double* values, int count, const std::string& separator,
                                          bool flush, int32_t timeout) = 0;

  // Writes numbers joined by the separator, after the command where one is given. Never polls.
  [[nodiscard]] virtual HRESULT WriteListNoPoll(const std::string& command, SAFEARRAY* values,
                                                const std::string& separator, bool flush,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteListNoPoll(const std::string& command, const BYTE* values, int count,
                                                const std::string& separator, bool flush,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteListNoPoll(const std::string& command, const int16_t* values, int count,
                                                const std::string& separator, bool flush,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteListNoPoll(const std::string& command, const int32_t* values, int count,
                                                const std::string& separator, bool flush,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteListNoPoll(const std::string& command, const float* values, int count,
                                                const std::string& separator, bool flush,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteListNoPoll(const std::string& command, const double* values, int count,
                                                const std::string& separator, bool flush,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteListNoPoll(SAFEARRAY* values, const std::string& separator, bool flush,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteListNoPoll(const BYTE* values, int count, const std::string& separator,
                                                bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteListNoPoll(const int16_t* values, int count,
                                                const std::string& separator, bool flush,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteListNoPoll(const int32_t* values, int count,
                                                const std::string& separator, bool flush,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteListNoPoll(const float* values, int count, const std::string& separator,
                                                bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteListNoPoll(const double* values, int count, const std::string& separator,
                                                bool flush, int32_t timeout) = 0;

  // Writes an IEEE 488.2 definite-length block, after the command where one is given.
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, SAFEARRAY* values, bool flush,
                                                 int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, const BYTE* values, int count,
                                                 bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, const int16_t* values, int count,
                                                 bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, const int32_t* values, int count,
                                                 bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, const float* values, int count,
                                                 bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, const double* values, int count,
                                                 bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(SAFEARRAY* values, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const BYTE* values, int count, bool flush,
                                                 int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const int16_t* values, int count, bool flush,
                                                 int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const int32_t* values, int count, bool flush,
                                                 int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const float* values, int count, bool flush,
                                                 int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const double* values, int count, bool flush,
                                                 int32_t timeout) = 0;

  // Writes an IEEE 488.2 definite-length block, after the command where one is given. Never polls.
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(const std::string& command, SAFEARRAY* values,
                                                       bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(const std::string& command, const BYTE* values,
                                                       int count, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(const std::string& command, const int16_t* values,
                                                       int count, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(const std::string& command, const int32_t* values,
                                                       int count, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(const std::string& command, const float* values,
                                                       int count, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(const std::string& command, const double* values,
                                                       int count, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(SAFEARRAY* values, bool flush, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(const BYTE* values, int count, bool flush,
                                                       int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(const int16_t* values, int count, bool flush,
                                                       int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(const int32_t* values, int count, bool flush,
                                                       int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(const float* values, int count, bool flush,
                                                       int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT WriteBinaryBlockNoPoll(const double* values, int count, bool flush,
                                                       int32_t timeout) = 0;

  // Reads raw bytes.
  [[nodiscard]] virtual HRESULT ReadBytes(SAFEARRAY** out, int count, bool flushRead, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBytes(BYTE* buffer, int count, int* read, bool flushRead,
                                          int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBytes(BYTE* value, int32_t timeout) = 0;

  // Reads raw bytes. Never polls.
  [[nodiscard]] virtual HRESULT ReadBytesNoPoll(SAFEARRAY** out, int count, bool flushRead,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBytesNoPoll(BYTE* buffer, int count, int* read, bool flushRead,
                                                int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBytesNoPoll(BYTE* value, int32_t timeout) = 0;

  // Reads the whole response without its read terminator.
  [[nodiscard]] virtual HRESULT ReadString(BSTR* pbstrResult, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadString(std::string* out, int32_t timeout) = 0;

  // Reads the whole response without its read terminator. Never polls.
  [[nodiscard]] virtual HRESULT ReadStringNoPoll(BSTR* pbstrResult, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadStringNoPoll(std::string* out, int32_t timeout) = 0;

  // Reads one number.
  [[nodiscard]] virtual HRESULT ReadNumber(BYTE* out, bool flushRead, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadNumber(int16_t* out, bool flushRead, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadNumber(int32_t* out, bool flushRead, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadNumber(float* out, bool flushRead, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadNumber(double* out, bool flushRead, int32_t timeout) = 0;

  // Reads one number. Never polls.
  [[nodiscard]] virtual HRESULT ReadNumberNoPoll(BYTE* out, bool flushRead, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadNumberNoPoll(int16_t* out, bool flushRead, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadNumberNoPoll(int32_t* out, bool flushRead, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadNumberNoPoll(float* out, bool flushRead, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadNumberNoPoll(double* out, bool flushRead, int32_t timeout) = 0;

  // Reads a list; the rest of the response is discarded.
  [[nodiscard]] virtual HRESULT ReadList(SAFEARRAY** out, IoElementType eType, const std::string& separators,
                                         int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadList(BSTR* elements, int count, int* read, const std::string& separators,
                                         int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadList(BYTE* elements, int count, int* read, const std::string& separators,
                                         int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadList(int16_t* elements, int count, int* read,
                                         const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadList(int32_t* elements, int count, int* read,
                                         const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadList(float* elements, int count, int* read, const std::string& separators,
                                         int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadList(double* elements, int count, int* read,
                                         const std::string& separators, int32_t timeout) = 0;

  // Reads a list; the rest of the response is discarded. Never polls.
  [[nodiscard]] virtual HRESULT ReadListNoPoll(SAFEARRAY** out, IoElementType eType,
                                               const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadListNoPoll(BSTR* elements, int count, int* read,
                                               const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadListNoPoll(BYTE* elements, int count, int* read,
                                               const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadListNoPoll(int16_t* elements, int count, int* read,
                                               const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadListNoPoll(int32_t* elements, int count, int* read,
                                               const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadListNoPoll(float* elements, int count, int* read,
                                               const std::string& separators, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadListNoPoll(double* elements, int count, int* read,
                                               const std::string& separators, int32_t timeout) = 0;

  // Reads an IEEE 488.2 definite-length block.
  [[nodiscard]] virtual HRESULT ReadBinaryBlock(SAFEARRAY** ppsaData, IoElementType eType, bool seekHeader,
                                                bool finishBlock, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBinaryBlock(BYTE* values, int count, int* read, bool seekHeader,
                                                bool finishBlock, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBinaryBlock(int16_t* values, int count, int* read, bool seekHeader,
                                                bool finishBlock, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBinaryBlock(int32_t* values, int count, int* read, bool seekHeader,
                                                bool finishBlock, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBinaryBlock(float* values, int count, int* read, bool seekHeader,
                                                bool finishBlock, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBinaryBlock(double* values, int count, int* read, bool seekHeader,
                                                bool finishBlock, int32_t timeout) = 0;

  // Reads an IEEE 488.2 definite-length block. Never polls.
  [[nodiscard]] virtual HRESULT ReadBinaryBlockNoPoll(SAFEARRAY** ppsaData, IoElementType eType,
                                                      bool seekHeader, bool finishBlock, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBinaryBlockNoPoll(BYTE* values, int count, int* read, bool seekHeader,
                                                      bool finishBlock, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBinaryBlockNoPoll(int16_t* values, int count, int* read, bool seekHeader,
                                                      bool finishBlock, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBinaryBlockNoPoll(int32_t* values, int count, int* read, bool seekHeader,
                                                      bool finishBlock, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBinaryBlockNoPoll(float* values, int count, int* read, bool seekHeader,
                                                      bool finishBlock, int32_t timeout) = 0;
  [[nodiscard]] virtual HRESULT ReadBinaryBlockNoPoll(double* values, int count, int* read, bool seekHeader,
                                                      bool finishBlock, int32_t timeout) = 0;

 protected:
  ~IIoSession() = default;
};

namespace orx {

// The framing of the replies to the messages a scope writes; the framing
// before it comes back when the scope ends.
class ReplyFramingScope {
 public:
  ReplyFramingScope(IIoSession& session, ReplyFraming framing) noexcept
      : m_session(session), m_saved(session.SetReplyFraming(framing)) {}
  ~ReplyFramingScope() { (void)m_session.SetReplyFraming(m_saved); }
  ReplyFramingScope(const ReplyFramingScope&) = delete;
  ReplyFramingScope& operator=(const ReplyFramingScope&) = delete;

 private:
  IIoSession& m_session;
  ReplyFraming m_saved;
};

}  // namespace orx
