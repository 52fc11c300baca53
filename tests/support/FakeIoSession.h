// A scripted IIoSession for unit tests of the framework and the layers above.
//
// It models what a node sees of the session, without an instrument:
// - Messages. Text written without completing the message collects in
//   `pending`; a write with flush, VPrintf, Printf or FlushWrite(true)
//   completes the message, which is appended to `messages` (the write
//   terminator is not shown). Tests assert these exact texts.
// - Polls. Each operation that polls the instrument status once it succeeded
//   (the forms without NoPoll that complete a message or a read) adds one to
//   `polls`.
// - Log. Every call, implemented or not, is logged in `calls` as its name and
//   arguments, for example WriteString("*CLS",1,-2); a line feed shows as \n.
// - Scripting. FailNext(name, hr) makes the next call of that operation return
//   hr without doing anything else; QueueScan(handler) answers the next scan
//   (VScanf and relatives): the handler takes the out-pointers from the list
//   as the read engine would. A scan with no handler queued fails with
//   E_UNEXPECTED. The formatted writes use `printfHandler` when it is set,
//   else they take the format as literal text.
// - Overlap. A call that starts while another call of the same session is
//   running adds one to `overlaps`; a session used under the driver's call
//   lock never overlaps.
// - Typed operations (the polling forms of the typed families, Clear,
//   ReadStatusByte, SetBufferSize, QueryfWithTimeout, and ReadStringNoPoll
//   into a driver string, through which the driver's members read their
//   replies) log their arguments:
//   texts quoted, numbers in decimal, each pointer or array as a tag of its
//   element type ("u8*", "i16*", "i32*", "f32*", "f64*", "bstr*", "str*",
//   "sa*" for SAFEARRAY**, "sa" for a SAFEARRAY*) or "null", and every pointer
//   and array argument, in order, in `pointers`. They succeed (a scripted
//   result answers instead, doing nothing else) and deliver: the status byte
//   `statusByte`; strings and numbers from `replies`, one reply per read (the
//   read terminator at its end removed from strings; E_UNEXPECTED when none is
//   left); new SAFEARRAYs of `arrayLength` zeroed elements of the requested
//   type; a read count of 0, a written count equal to the count given.
//   QueryNumber and QueryfWithTimeout write their command or write format as a
//   complete message; QueryfWithTimeout then scans as VScanf does.
// Operations without a model return E_NOTIMPL.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "io/engine/IoInterfaces.h"

namespace orxtest {

// FakeIoSession stands in for an IIoSession entirely in memory. A test scripts it before the code
// under test runs, through FailNext, QueueScan, replies, printfHandler and statusByte, and
// afterwards asserts on its public fields. Failures are queued per operation name in m_failures
// and scan handlers in the single deque m_scans, each appended at the back. The private helpers
// give the operations a common path: Enter or Typed logs the call and looks up a scripted result,
// and Run pairs that with a poll flag and a per-operation model callable. Only m_active and
// overlaps are atomic, so read the other fields after the calls that change them have returned.
class FakeIoSession : public IIoSession {
 public:
  using ScanHandler = std::function<HRESULT(const std::string& format, orx::IoArgList& args)>;
  using PrintfHandler =
      std::function<HRESULT(const std::string& format, orx::IoArgList& args, std::string& text)>;

  // Starts with no scripted failures or scans, framing Blocks, timeout 2000, both terminators a
  // single line feed, status byte 0 and arrays of two elements, so a test sets only what it
  // checks.
  FakeIoSession() = default;
  // Copying is deleted because a copy would hold its own queues, and failures scripted on one
  // object would never reach calls made through the other.
  FakeIoSession(const FakeIoSession&) = delete;
  // With copying deleted and no move operations declared, the session cannot be moved either, so
  // it must stay alive at one address for as long as the code under test holds it.
  FakeIoSession& operator=(const FakeIoSession&) = delete;
  // Declared virtual, so a class derived from the fake is destroyed completely through a
  // FakeIoSession pointer.
  virtual ~FakeIoSession() = default;

  // The next call of the operation `name` returns hr and does nothing else.
  void FailNext(const std::string& name, HRESULT hr) { m_failures[name].push_back(hr); }
  // Answers the next scan.
  void QueueScan(ScanHandler handler) { m_scans.push_back(std::move(handler)); }
  // A scan handler that stores one value through the next out-pointer of type T.
  template <class T>
  static ScanHandler Reply(T value) {
    // The value is captured by copy, so the handler stays valid after the argument is gone and can
    // be queued long before the scan runs.
    return [value](const std::string&, orx::IoArgList& args) {
      T* out = nullptr;
      // The pointer type passed to TakeOut follows T, which is deduced from the argument: Reply(5)
      // asks for an int* and Reply(5.0) for a double*, so write Reply(int32_t{5}) or Reply(5.0f)
      // when the exact type matters.
      const HRESULT hr = args.TakeOut(&out);
      // A negative HRESULT is a failure code; it is returned unchanged and nothing is stored.
      if (hr < 0) return hr;
      // A null out-pointer taken from the list is skipped instead of dereferenced, and the handler
      // still reports success.
      if (out) *out = value;
      // Written as HRESULT{0} so that both returns of the lambda have type HRESULT, which a lambda
      // with a deduced return type requires; 0 is S_OK.
      return HRESULT{0};
    };
  }
  // Clears the log, the messages, the pointers and the poll count.
  void ClearLog();

  // Entries are kept in call order and a call is logged as it starts, so a call that then fails,
  // is scripted to fail or returns E_NOTIMPL still appears here.
  std::vector<std::string> calls;
  // Holds only completed messages. Text still waiting for completion stays in pending, so a write
  // that never completes a message shows up nowhere in this vector.
  std::vector<std::string> messages;
  // The reply framing in effect as each message of `messages` completed.
  std::vector<orx::ReplyFraming> framings;
  // For example, WriteString("A", false, t) followed by WriteString("B", true, t) leaves "A" here
  // after the first call and adds "AB" to messages after the second.
  std::string pending;
  std::vector<std::string> scanFormats;
  // A plain int, not atomic, so the count is exact only when calls do not overlap, that is while
  // overlaps stays 0.
  int polls = 0;
  // Same int32_t type as SetTimeout's milliseconds and GetTimeout's *plTimeout, so 2000 reads as
  // two seconds.
  int32_t timeout = 2000;
  std::string readTerminator = "\n";
  std::string writeTerminator = "\n";
  // Empty by default. An empty std::function must not be invoked, so the formatted writes use it
  // only when it is set; the handler writes the text it produces into its third argument and
  // returns the result of the write.
  PrintfHandler printfHandler;
  // Called at the start of every call with its log line.
  std::function<void(const std::string& call)> observer;
  // Atomic because the calls it counts run on different threads at once. Asserting 0 after
  // concurrent use shows that the caller serialised its access.
  std::atomic<int> overlaps{0};
  // What the typed operations deliver (see above).
  std::vector<const void*> pointers;
  // Taken from the front, so push_back the replies in the order the reads will happen; two
  // ReadNumber calls need two entries.
  std::deque<std::string> replies;
  // Held as an int16_t, the same type as ReadStatusByte's out-parameter.
  int16_t statusByte = 0;
  // Unsigned, so it can never be negative. Setting it to 0 makes the typed operations hand back
  // arrays with no elements, which lets a test cover an empty reply.
  unsigned arrayLength = 2;

  // --- Modelled operations ---
  [[nodiscard]] HRESULT Initialize(const std::string& resource, IInstrErrorPoller* poller,
                                   IErrorReporter* reporter, IEnumFormatter* enums) override;
  [[nodiscard]] HRESULT Close() override;
  // Defined inline without Enter, so this getter adds nothing to calls, cannot be scripted to fail
  // and does not count towards overlaps.
  std::string GetReadTerminator() override { return readTerminator; }
  [[nodiscard]] HRESULT SetReadTerminator(const std::string& terminator) override;
  // Like GetReadTerminator, it reads the field directly and records nothing.
  std::string GetWriteTerminator() override { return writeTerminator; }
  [[nodiscard]] HRESULT SetWriteTerminator(const std::string& terminator) override;
  // Returns a constant and reads no field, so nothing a test does changes the result; it is not
  // logged either.
  bool GetBufferOption() override { return true; }
  [[nodiscard]] HRESULT SetTimeout(int32_t milliseconds) override;
  [[nodiscard]] HRESULT GetTimeout(int32_t* plTimeout) override;
  [[nodiscard]] HRESULT FlushWrite(bool sendEnd, int32_t timeout) override;
  [[nodiscard]] HRESULT FlushRead(int32_t timeout) override;
  [[nodiscard]] HRESULT DiscardStaleReplies(int32_t timeout) override;
  // Not logged: it writes nothing; `framings` shows what it set.
  orx::ReplyFraming SetReplyFraming(orx::ReplyFraming framing) noexcept override {
    // std::exchange stores the new framing and returns the old one, so a caller can restore it:
    // old = SetReplyFraming(f); ...; SetReplyFraming(old). Being inline and noexcept, it cannot be
    // scripted to fail.
    return std::exchange(m_replyFraming, framing);
  }
  [[nodiscard]] HRESULT PollInstrumentErrors() override;
  // Printf and PrintfNoFlush take the list by value, while the V forms take the caller's list by
  // reference, so whatever a handler takes from the list in a V form is taken from the caller's
  // own list object.
  [[nodiscard]] HRESULT Printf(const std::string& format, orx::IoArgList args) override;
  [[nodiscard]] HRESULT PrintfNoFlush(const std::string& format, orx::IoArgList args) override;
  [[nodiscard]] HRESULT VPrintf(const std::string& format, orx::IoArgList& args, int32_t timeout) override;
  [[nodiscard]] HRESULT VPrintfNoFlush(const std::string& format, orx::IoArgList& args,
                                       int32_t timeout) override;
  // Scanf and ScanfNoFlush carry no timeout, and the WithTimeout forms add one before the list;
  // all of them are answered from the one queue of scan handlers.
  [[nodiscard]] HRESULT Scanf(const std::string& format, orx::IoArgList args) override;
  [[nodiscard]] HRESULT ScanfNoFlush(const std::string& format, orx::IoArgList args) override;
  [[nodiscard]] HRESULT ScanfWithTimeout(const std::string& format, int32_t timeout,
                                         orx::IoArgList args) override;
  [[nodiscard]] HRESULT ScanfNoFlushWithTimeout(const std::string& format, int32_t timeout,
                                                orx::IoArgList args) override;
  // The handler receives the format text exactly as it was passed, so one handler can branch on
  // it, for example answering "%d" and "%lf" differently.
  [[nodiscard]] HRESULT VScanf(const std::string& format, orx::IoArgList& args, int32_t timeout) override;
  [[nodiscard]] HRESULT VScanfNoFlush(const std::string& format, orx::IoArgList& args,
                                      int32_t timeout) override;
  // A string literal picks the const char* overload, since array-to-pointer is an exact match,
  // BSTR is a wide-character pointer, and std::string would need a user-defined conversion.
  [[nodiscard]] HRESULT WriteString(const char* text, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteString(BSTR text, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteString(const std::string& text, bool flush, int32_t timeout) override;
  // The NoPoll forms take the same arguments. Comparing polls after a call shows which of the two
  // forms a caller used.
  [[nodiscard]] HRESULT WriteStringNoPoll(const char* text, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteStringNoPoll(BSTR text, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteStringNoPoll(const std::string& text, bool flush, int32_t timeout) override;

  // --- Not modelled: E_NOTIMPL ---
  [[nodiscard]] HRESULT ReadStatusByte(int16_t* psStatusByte) override;
  [[nodiscard]] HRESULT Clear() override;
  [[nodiscard]] HRESULT SetBufferOption(bool swap) override;
  [[nodiscard]] HRESULT SetTerminationCharacter(char termChar) override;
  [[nodiscard]] HRESULT GetTerminationCharacter(char* pcTermChar) override;
  [[nodiscard]] HRESULT SetTerminationCharacterEnabled(bool enabled) override;
  [[nodiscard]] HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) override;
  [[nodiscard]] HRESULT SetBufferSize(int mask, int size) override;
  [[nodiscard]] HRESULT GetReadBufferSize(int* size) override;
  [[nodiscard]] HRESULT GetWriteBufferSize(int* size) override;
  // The granted key comes back through accessKey because the return value carries only the
  // HRESULT.
  [[nodiscard]] HRESULT Lock(int32_t lockType, int32_t timeout, const std::string& requestedKey,
                             std::string* accessKey) override;
  [[nodiscard]] HRESULT Unlock() override;
  // A single argument list serves both the write format and the read format.
  [[nodiscard]] HRESULT Queryf(const std::string& writeFormat, const std::string& readFormat,
                               orx::IoArgList args) override;
  [[nodiscard]] HRESULT QueryfNoPoll(const std::string& writeFormat, const std::string& readFormat,
                                     orx::IoArgList args) override;
  // It writes first and only then scans, so a scan that fails because no handler is queued still
  // leaves the written text in messages; a scripted failure of this operation answers before
  // either step happens.
  [[nodiscard]] HRESULT QueryfWithTimeout(const std::string& writeFormat, const std::string& readFormat,
                                          int32_t timeout, orx::IoArgList args) override;
  [[nodiscard]] HRESULT QueryfNoPollWithTimeout(const std::string& writeFormat, const std::string& readFormat,
                                                int32_t timeout, orx::IoArgList args) override;
  [[nodiscard]] HRESULT VQueryf(const std::string& writeFormat, const std::string& readFormat,
                                orx::IoArgList& args, int32_t timeout) override;
  [[nodiscard]] HRESULT VQueryfNoPoll(const std::string& writeFormat, const std::string& readFormat,
                                      orx::IoArgList& args, int32_t timeout) override;
  // The out type picks the overload, BSTR* or std::string*, and the pointer log tags them "bstr*"
  // and "str*".
  [[nodiscard]] HRESULT QueryString(const std::string& command, BSTR* out, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryString(const std::string& command, std::string* out, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryStringNoPoll(const std::string& command, BSTR* out, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryStringNoPoll(const std::string& command, std::string* out,
                                          int32_t timeout) override;
  // For example, QueryNumber(cmd, &d, false, t) with a double d adds cmd to messages as a complete
  // message, fills d from the front entry of replies and adds one to polls.
  [[nodiscard]] HRESULT QueryNumber(const std::string& command, BYTE* out, bool flushRead,
                                    int32_t timeout) override;
  [[nodiscard]] HRESULT QueryNumber(const std::string& command, int16_t* out, bool flushRead,
                                    int32_t timeout) override;
  [[nodiscard]] HRESULT QueryNumber(const std::string& command, int32_t* out, bool flushRead,
                                    int32_t timeout) override;
  [[nodiscard]] HRESULT QueryNumber(const std::string& command, float* out, bool flushRead,
                                    int32_t timeout) override;
  [[nodiscard]] HRESULT QueryNumber(const std::string& command, double* out, bool flushRead,
                                    int32_t timeout) override;
  // Every overload of one operation shares its name, so FailNext("QueryNumberNoPoll", hr) answers
  // the next such call whatever its out type, and it leaves QueryNumber calls untouched.
  [[nodiscard]] HRESULT QueryNumberNoPoll(const std::string& command, BYTE* out, bool flushRead,
                                          int32_t timeout) override;
  [[nodiscard]] HRESULT QueryNumberNoPoll(const std::string& command, int16_t* out, bool flushRead,
                                          int32_t timeout) override;
  [[nodiscard]] HRESULT QueryNumberNoPoll(const std::string& command, int32_t* out, bool flushRead,
                                          int32_t timeout) override;
  [[nodiscard]] HRESULT QueryNumberNoPoll(const std::string& command, float* out, bool flushRead,
                                          int32_t timeout) override;
  [[nodiscard]] HRESULT QueryNumberNoPoll(const std::string& command, double* out, bool flushRead,
                                          int32_t timeout) override;
  // The array is new and handed to the caller through *out, and no field of the fake owns it, so
  // the caller must free it.
  [[nodiscard]] HRESULT QueryList(const std::string& command, SAFEARRAY** out, IoElementType eType,
                                  const std::string& separators, int32_t timeout) override;
  // count is the capacity of elements and *read receives the number filled, which the typed model
  // reports as 0.
  [[nodiscard]] HRESULT QueryList(const std::string& command, BSTR* elements, int count, int* read,
                                  const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryList(const std::string& command, BYTE* elements, int count, int* read,
                                  const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryList(const std::string& command, int16_t* elements, int count, int* read,
                                  const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryList(const std::string& command, int32_t* elements, int count, int* read,
                                  const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryList(const std::string& command, float* elements, int count, int* read,
                                  const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryList(const std::string& command, double* elements, int count, int* read,
                                  const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryListNoPoll(const std::string& command, SAFEARRAY** out, IoElementType eType,
                                        const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryListNoPoll(const std::string& command, BSTR* elements, int count, int* read,
                                        const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryListNoPoll(const std::string& command, BYTE* elements, int count, int* read,
                                        const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryListNoPoll(const std::string& command, int16_t* elements, int count, int* read,
                                        const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryListNoPoll(const std::string& command, int32_t* elements, int count, int* read,
                                        const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryListNoPoll(const std::string& command, float* elements, int count, int* read,
                                        const std::string& separators, int32_t timeout) override;
  [[nodiscard]] HRESULT QueryListNoPoll(const std::string& command, double* elements, int count, int* read,
                                        const std::string& separators, int32_t timeout) override;
  // The typed model sets *written to the count it was given, so count 4 yields *written == 4.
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
  // The overloads with a command pair that text with one value; the overloads further down take
  // only the value.
  [[nodiscard]] HRESULT WriteNumber(const std::string& command, BYTE value, bool flush,
                                    int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumber(const std::string& command, int16_t value, bool flush,
                                    int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumber(const std::string& command, int32_t value, bool flush,
                                    int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumber(const std::string& command, float value, bool flush,
                                    int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumber(const std::string& command, double value, bool flush,
                                    int32_t timeout) override;
  // Where int32_t is int, a literal 5 selects the int32_t overload, 5.0 the double one and 5.0f
  // the float one, so pass the literal type the driver itself uses.
  [[nodiscard]] HRESULT WriteNumber(BYTE value, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumber(int16_t value, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumber(int32_t value, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumber(float value, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumber(double value, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumberNoPoll(const std::string& command, BYTE value, bool flush,
                                          int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumberNoPoll(const std::string& command, int16_t value, bool flush,
                                          int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumberNoPoll(const std::string& command, int32_t value, bool flush,
                                          int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumberNoPoll(const std::string& command, float value, bool flush,
                                          int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumberNoPoll(const std::string& command, double value, bool flush,
                                          int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumberNoPoll(BYTE value, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumberNoPoll(int16_t value, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumberNoPoll(int32_t value, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumberNoPoll(float value, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteNumberNoPoll(double value, bool flush, int32_t timeout) override;
  // A SAFEARRAY carries its own bounds and element type, so this form has no count, unlike the
  // pointer forms; in the log it is tagged "sa".
  [[nodiscard]] HRESULT WriteList(const std::string& command, SAFEARRAY* values, const std::string& separator,
                                  bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(const std::string& command, const BYTE* values, int count,
                                  const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(const std::string& command, const int16_t* values, int count,
                                  const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(const std::string& command, const int32_t* values, int count,
                                  const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(const std::string& command, const float* values, int count,
                                  const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(const std::string& command, const double* values, int count,
                                  const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(SAFEARRAY* values, const std::string& separator, bool flush,
                                  int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(const BYTE* values, int count, const std::string& separator, bool flush,
                                  int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(const int16_t* values, int count, const std::string& separator, bool flush,
                                  int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(const int32_t* values, int count, const std::string& separator, bool flush,
                                  int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(const float* values, int count, const std::string& separator, bool flush,
                                  int32_t timeout) override;
  [[nodiscard]] HRESULT WriteList(const double* values, int count, const std::string& separator, bool flush,
                                  int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const std::string& command, SAFEARRAY* values,
                                        const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const std::string& command, const BYTE* values, int count,
                                        const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const std::string& command, const int16_t* values, int count,
                                        const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const std::string& command, const int32_t* values, int count,
                                        const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const std::string& command, const float* values, int count,
                                        const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const std::string& command, const double* values, int count,
                                        const std::string& separator, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(SAFEARRAY* values, const std::string& separator, bool flush,
                                        int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const BYTE* values, int count, const std::string& separator,
                                        bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const int16_t* values, int count, const std::string& separator,
                                        bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const int32_t* values, int count, const std::string& separator,
                                        bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const float* values, int count, const std::string& separator,
                                        bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteListNoPoll(const double* values, int count, const std::string& separator,
                                        bool flush, int32_t timeout) override;
  // Each element type has its own overload, so passing a float array selects the float form, and
  // the pointer log tags it "f32*".
  [[nodiscard]] HRESULT WriteBinaryBlock(const std::string& command, SAFEARRAY* values, bool flush,
                                         int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(const std::string& command, const BYTE* values, int count,
                                         bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(const std::string& command, const int16_t* values, int count,
                                         bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(const std::string& command, const int32_t* values, int count,
                                         bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(const std::string& command, const float* values, int count,
                                         bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(const std::string& command, const double* values, int count,
                                         bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(SAFEARRAY* values, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(const BYTE* values, int count, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(const int16_t* values, int count, bool flush,
                                         int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(const int32_t* values, int count, bool flush,
                                         int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(const float* values, int count, bool flush,
                                         int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlock(const double* values, int count, bool flush,
                                         int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const std::string& command, SAFEARRAY* values, bool flush,
                                               int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const std::string& command, const BYTE* values, int count,
                                               bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const std::string& command, const int16_t* values, int count,
                                               bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const std::string& command, const int32_t* values, int count,
                                               bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const std::string& command, const float* values, int count,
                                               bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const std::string& command, const double* values, int count,
                                               bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(SAFEARRAY* values, bool flush, int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const BYTE* values, int count, bool flush,
                                               int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const int16_t* values, int count, bool flush,
                                               int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const int32_t* values, int count, bool flush,
                                               int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const float* values, int count, bool flush,
                                               int32_t timeout) override;
  [[nodiscard]] HRESULT WriteBinaryBlockNoPoll(const double* values, int count, bool flush,
                                               int32_t timeout) override;
  // count is passed in, but in the typed model the session builds the array itself, arrayLength
  // zeroed elements long.
  [[nodiscard]] HRESULT ReadBytes(SAFEARRAY** out, int count, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBytes(BYTE* buffer, int count, int* read, bool flushRead,
                                  int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBytes(BYTE* value, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBytesNoPoll(SAFEARRAY** out, int count, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBytesNoPoll(BYTE* buffer, int count, int* read, bool flushRead,
                                        int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBytesNoPoll(BYTE* value, int32_t timeout) override;
  // The BSTR and std::string forms differ only in the kind of string that *out receives.
  [[nodiscard]] HRESULT ReadString(BSTR* pbstrResult, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadString(std::string* out, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadStringNoPoll(BSTR* pbstrResult, int32_t timeout) override;
  // Modelled although it is a NoPoll form, so it leaves polls unchanged. With "1.5\n" at the front
  // of replies and readTerminator "\n", *out becomes "1.5".
  [[nodiscard]] HRESULT ReadStringNoPoll(std::string* out, int32_t timeout) override;
  // Each call takes one whole reply from the front of replies, and E_UNEXPECTED comes back once
  // none are left.
  [[nodiscard]] HRESULT ReadNumber(BYTE* out, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadNumber(int16_t* out, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadNumber(int32_t* out, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadNumber(float* out, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadNumber(double* out, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadNumberNoPoll(BYTE* out, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadNumberNoPoll(int16_t* out, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadNumberNoPoll(int32_t* out, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadNumberNoPoll(float* out, bool flushRead, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadNumberNoPoll(double* out, bool flushRead, int32_t timeout) override;
  // eType picks the element type of the new array; in the typed model a double type gives
  // arrayLength zeroed doubles.
  [[nodiscard]] HRESULT ReadList(SAFEARRAY** out, IoElementType eType, const std::string& separators,
                                 int32_t timeout) override;
  [[nodiscard]] HRESULT ReadList(BSTR* elements, int count, int* read, const std::string& separators,
                                 int32_t timeout) override;
  [[nodiscard]] HRESULT ReadList(BYTE* elements, int count, int* read, const std::string& separators,
                                 int32_t timeout) override;
  [[nodiscard]] HRESULT ReadList(int16_t* elements, int count, int* read, const std::string& separators,
                                 int32_t timeout) override;
  [[nodiscard]] HRESULT ReadList(int32_t* elements, int count, int* read, const std::string& separators,
                                 int32_t timeout) override;
  [[nodiscard]] HRESULT ReadList(float* elements, int count, int* read, const std::string& separators,
                                 int32_t timeout) override;
  [[nodiscard]] HRESULT ReadList(double* elements, int count, int* read, const std::string& separators,
                                 int32_t timeout) override;
  [[nodiscard]] HRESULT ReadListNoPoll(SAFEARRAY** out, IoElementType eType, const std::string& separators,
                                       int32_t timeout) override;
  [[nodiscard]] HRESULT ReadListNoPoll(BSTR* elements, int count, int* read, const std::string& separators,
                                       int32_t timeout) override;
  [[nodiscard]] HRESULT ReadListNoPoll(BYTE* elements, int count, int* read, const std::string& separators,
                                       int32_t timeout) override;
  [[nodiscard]] HRESULT ReadListNoPoll(int16_t* elements, int count, int* read, const std::string& separators,
                                       int32_t timeout) override;
  [[nodiscard]] HRESULT ReadListNoPoll(int32_t* elements, int count, int* read, const std::string& separators,
                                       int32_t timeout) override;
  [[nodiscard]] HRESULT ReadListNoPoll(float* elements, int count, int* read, const std::string& separators,
                                       int32_t timeout) override;
  [[nodiscard]] HRESULT ReadListNoPoll(double* elements, int count, int* read, const std::string& separators,
                                       int32_t timeout) override;
  // The flags are logged as numbers, so ReadBinaryBlock(p, type, true, false, t) shows 1,0 for
  // seekHeader and finishBlock, as the bool in WriteString("*CLS",1,-2) shows 1.
  [[nodiscard]] HRESULT ReadBinaryBlock(SAFEARRAY** ppsaData, IoElementType eType, bool seekHeader,
                                        bool finishBlock, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBinaryBlock(BYTE* values, int count, int* read, bool seekHeader, bool finishBlock,
                                        int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBinaryBlock(int16_t* values, int count, int* read, bool seekHeader,
                                        bool finishBlock, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBinaryBlock(int32_t* values, int count, int* read, bool seekHeader,
                                        bool finishBlock, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBinaryBlock(float* values, int count, int* read, bool seekHeader,
                                        bool finishBlock, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBinaryBlock(double* values, int count, int* read, bool seekHeader,
                                        bool finishBlock, int32_t timeout) override;
  // Shares its signature with the polling form; in calls and in FailNext only the name tells the
  // two apart.
  [[nodiscard]] HRESULT ReadBinaryBlockNoPoll(SAFEARRAY** ppsaData, IoElementType eType, bool seekHeader,
                                              bool finishBlock, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBinaryBlockNoPoll(BYTE* values, int count, int* read, bool seekHeader,
                                              bool finishBlock, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBinaryBlockNoPoll(int16_t* values, int count, int* read, bool seekHeader,
                                              bool finishBlock, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBinaryBlockNoPoll(int32_t* values, int count, int* read, bool seekHeader,
                                              bool finishBlock, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBinaryBlockNoPoll(float* values, int count, int* read, bool seekHeader,
                                              bool finishBlock, int32_t timeout) override;
  [[nodiscard]] HRESULT ReadBinaryBlockNoPoll(double* values, int count, int* read, bool seekHeader,
                                              bool finishBlock, int32_t timeout) override;

 private:
  // Only declared here, so it can be used only by members defined where its full definition is
  // visible.
  class CallGuard;
  // Logs the call; returns the scripted failure of `name`, or S_OK.
  HRESULT Enter(const std::string& name, const std::string& arguments);
  HRESULT Unscripted(const char* name);
  // Logs a typed call; `scripted` tells whether a scripted result answers it.
  HRESULT Typed(const char* name, const std::string& arguments, bool& scripted);
  // Gives string and number reads one common source, so both consume the same replies queue in
  // order.
  HRESULT NextReply(std::string* text);
  // A template over the out type, so one definition serves the BYTE, int16_t, int32_t, float and
  // double reads.
  template <class T>
  HRESULT NextNumber(T* out);
  // The caller passes along the IoElementType it received, so the new array's element type follows
  // the eType of the call.
  HRESULT NewArray(SAFEARRAY** out, IoElementType type);
  // Variadic so that one definition builds the argument text of a log line from any number and mix
  // of arguments.
  template <class... A>
  std::string Describe(const A&... args);
  // Templated on Model so that each operation supplies its own callable; the model runs only when
  // no scripted result answers, and poll says whether a success adds to polls.
  template <class Model, class... A>
  HRESULT Run(const char* name, bool poll, Model model, const A&... args);
  // It takes both flush and poll, so the polling and NoPoll forms of the WriteString overloads can
  // share it.
  HRESULT Write(const char* name, const std::string& text, bool flush, int32_t timeout, bool poll);
  // complete says whether the write ends the message, as Printf and VPrintf do and the NoFlush
  // forms do not.
  HRESULT Format(const char* name, const std::string& format, orx::IoArgList& args, int32_t timeout,
                 bool complete, bool poll);
  // It takes args by reference, so the handler's TakeOut calls advance the very list the caller
  // passed in.
  HRESULT Scan(const char* name, const std::string& format, orx::IoArgList& args, int32_t timeout, bool poll);
  // Appending pending to messages and the current framing to framings in one step keeps the two
  // vectors aligned by index.
  void Complete();

  // Keyed by name alone, so overloads of one operation that look up the same name draw on one
  // queue.
  std::map<std::string, std::deque<HRESULT>> m_failures;
  // Starts as Blocks; SetReplyFraming swaps the value, and each completed message copies it into
  // framings.
  orx::ReplyFraming m_replyFraming = orx::ReplyFraming::Blocks;
  // One queue for every scan form, including the scan step of QueryfWithTimeout.
  std::deque<ScanHandler> m_scans;
  // Atomic count of the calls in progress; a call that starts while it is already above zero is
  // the one that adds to overlaps.
  std::atomic<int> m_active{0};
};

}  // namespace orxtest
