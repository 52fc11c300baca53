// A scripted raw transport (ILowLevelIo) for unit tests of the I/O layer.
//
// - Replies. QueueReply(bytes) queues one response as the device sends it
//   (write its terminator yourself, "5\n"). A read takes up to `count` bytes
//   of the current response and returns S_OK when it delivers the response's
//   last byte (END), or ends at the enabled termination character;
//   otherwise S_IO_MORE_DATA (count reached). QueueReply(bytes, false) queues
//   bytes without END: the response goes on with the next queued reply.
//   QueueEndless(c) queues a response that never ends. A read of 0 bytes
//   returns S_IO_MORE_DATA; one that finds the queue dry returns what it
//   has with S_IO_MORE_DATA, or fails with kTimeout when it has nothing.
//   The queue is a ReplyQueue, as RecordingTransport's is.
// - Faults. A read with nothing queued fails with kTimeout; FailNextRead /
//   FailNextWrite make the next call fail with hr; LimitNextWrite(n) sends
//   only n bytes of the next write.
// - Writes. Every write is recorded with the END flag it carried; `Sent()`
//   is all bytes written, `Messages()` the completed messages (a write with
//   END completes one).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "io/engine/IoInterfaces.h"
#include "support/HResults.h"
#include "support/ReplyQueue.h"

namespace orxtest {

class FakeTransport : public ILowLevelIo {
 public:
  // The VISA timeout status as an HRESULT.
  static constexpr HRESULT kTimeout = kVisaTimeout;

  struct WriteCall {
    std::string bytes;
    bool end = false;
  };

  FakeTransport() = default;
  FakeTransport(const FakeTransport&) = delete;
  FakeTransport& operator=(const FakeTransport&) = delete;
  virtual ~FakeTransport() = default;

  void QueueReply(std::string bytes, bool end = true) { m_replies.Push(std::move(bytes), end); }
  void QueueEndless(char fill) { m_replies.PushEndless(fill); }
  void FailNextRead(HRESULT hr) { m_readFailures.push_back(hr); }
  void FailNextWrite(HRESULT hr) { m_writeFailures.push_back(hr); }
  void LimitNextWrite(int bytes) { m_writeLimit = bytes; }
  void SetTermChar(char c) { m_termChar = c; }

  // Bytes of queued replies not read yet (an endless one counts as
  // ReplyQueue::kEndlessBytes).
  size_t PendingBytes() const { return m_replies.Pending(); }
  std::string Sent() const;
  std::vector<std::string> Messages() const;
  const std::vector<WriteCall>& Writes() const { return m_writes; }
  int ReadCalls() const { return m_readCalls; }
  int TermCharSwitches() const { return m_termSwitches; }

  [[nodiscard]] HRESULT SetTerminationCharacterEnabled(bool enabled) override;
  [[nodiscard]] HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) override;
  [[nodiscard]] HRESULT SetSendEndEnabled(bool enabled) override;
  [[nodiscard]] HRESULT GetSendEndEnabled(bool* pbEnabled) override;
  [[nodiscard]] HRESULT LowLevelRead(SAFEARRAY** ppsaBuf, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelRead(BYTE* pBuf, int count, int* read, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadNoPoll(SAFEARRAY** ppsaBuf, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadNoPoll(BYTE* pBuf, int count, int* read, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadString(BSTR* pbstrBuf, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadString(std::string* out, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadStringNoPoll(BSTR* pbstrBuf, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadStringNoPoll(std::string* out, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWrite(SAFEARRAY* psaBuf, int count, int* written, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWrite(const BYTE* pBuf, int count, int* written, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteNoPoll(SAFEARRAY* psaBuf, int count, int* written,
                                            int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteNoPoll(const BYTE* pBuf, int count, int* written,
                                            int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteString(BSTR bstrBuf, int* written, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteString(const std::string& text, int* written, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteStringNoPoll(BSTR bstrBuf, int* written, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteStringNoPoll(const std::string& text, int* written,
                                                  int32_t timeout) override;

 private:
  ReplyQueue m_replies;
  std::deque<HRESULT> m_readFailures;
  std::deque<HRESULT> m_writeFailures;
  std::optional<int> m_writeLimit;
  std::vector<WriteCall> m_writes;
  bool m_termEnabled = false;
  bool m_sendEnd = true;
  char m_termChar = '\n';
  int m_readCalls = 0;
  int m_termSwitches = 0;
};

}  // namespace orxtest
