// An in-memory instrument behind a CIoSession, for tests and benchmarks of
// the buffered session.
//
// - RecordingTransport is the device. Every raw write is recorded with its
//   END flag; `Messages()` are the completed messages (a write with END ends
//   one). Input bytes wait in a queue of responses: Arrive(bytes) puts a
//   response there at once (a late or unsolicited reply), QueueReply(bytes)
//   makes the device answer the next completed message with it, and
//   QueueSilence() lets the next message go unanswered. A read with nothing
//   waiting fails with kTimeout; a read of 0 bytes returns S_OK; one that
//   runs out of input part way returns what it has with S_IO_MORE_DATA. The
//   input is a ReplyQueue, as FakeTransport's is. The timeout in force is
//   recorded at every read and write, and every SetTimeout is logged.
// - RecordingSession is a CIoSession whose transport operations run on a
//   RecordingTransport.
// - CountingPoller counts its polls and notes how many bytes the device had
//   received at each, so tests see that a poll came after the message.
//
// Depends on io/ and platform/ only (no test framework), so benchmarks can
// use it too.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "io/session/IoSession.h"
#include "support/FakeCallbacks.h"
#include "support/HResults.h"
#include "support/ReplyQueue.h"

namespace orxtest {

class RecordingTransport {
 public:
  // The VISA timeout status as an HRESULT.
  static constexpr HRESULT kTimeout = kVisaTimeout;
  static constexpr int32_t kDefaultTimeout = 2000;

  struct WriteCall {
    std::string bytes;
    bool end = false;
    int32_t timeout = 0;
  };

  // A response that has already reached the transport.
  void Arrive(std::string bytes, bool end = true) { m_input.Push(std::move(bytes), end); }
  // The device answers the next completed message with bytes.
  void QueueReply(std::string bytes) { m_script.emplace_back(std::move(bytes)); }
  // The next completed message gets no answer.
  void QueueSilence() { m_script.emplace_back(std::nullopt); }
  // The next read or write fails with hr.
  void FailNextRead(HRESULT hr) { m_readFailure = hr; }
  void FailNextWrite(HRESULT hr) { m_writeFailure = hr; }
  void FailGetTimeout(bool fail) { m_failGetTimeout = fail; }

  std::string Sent() const;
  std::vector<std::string> Messages() const;
  const std::vector<WriteCall>& Writes() const { return m_writes; }
  // The timeout in force at each raw read.
  const std::vector<int32_t>& ReadTimeouts() const { return m_readTimeouts; }
  const std::vector<int32_t>& TimeoutSets() const { return m_timeoutSets; }
  int32_t Timeout() const { return m_timeout; }
  size_t PendingInput() const { return m_input.Pending(); }
  int Discards() const { return m_discards; }
  int ReadCalls() const { return static_cast<int>(m_readTimeouts.size()); }
  bool TermCharEnabled() const { return m_termEnabled; }
  bool SendEnd() const { return m_sendEnd; }
  void ClearLog() {
    m_writes.clear();
    m_readTimeouts.clear();
    m_timeoutSets.clear();
  }

  // The raw operations a RecordingSession forwards.
  [[nodiscard]] HRESULT Read(BYTE* buffer, int count, int* read);
  [[nodiscard]] HRESULT Write(const BYTE* buffer, int count, int* written);
  [[nodiscard]] HRESULT SetTimeout(int32_t timeout);
  [[nodiscard]] HRESULT GetTimeout(int32_t* timeout);
  void Discard() {
    ++m_discards;
    m_input.Clear();
  }

  bool m_termEnabled = false;
  bool m_sendEnd = true;
  char m_termChar = '\n';

 private:
  ReplyQueue m_input;
  std::deque<std::optional<std::string>> m_script;
  std::vector<WriteCall> m_writes;
  std::vector<int32_t> m_readTimeouts;
  std::vector<int32_t> m_timeoutSets;
  std::optional<HRESULT> m_readFailure;
  std::optional<HRESULT> m_writeFailure;
  bool m_failGetTimeout = false;
  int32_t m_timeout = kDefaultTimeout;
  int m_discards = 0;
};

class RecordingSession : public CIoSession {
 public:
  explicit RecordingSession(RecordingTransport& device) : m_device(device) {}

  [[nodiscard]] HRESULT DiscardPendingInput() override {
    m_device.Discard();
    return S_OK;
  }
  [[nodiscard]] HRESULT ReadStatusByte(int16_t* psStatusByte) override;
  [[nodiscard]] HRESULT Clear() override;
  [[nodiscard]] HRESULT SetTimeout(int32_t milliseconds) override {
    return m_device.SetTimeout(milliseconds);
  }
  [[nodiscard]] HRESULT GetTimeout(int32_t* plTimeout) override { return m_device.GetTimeout(plTimeout); }
  [[nodiscard]] HRESULT SetTerminationCharacter(char termChar) override {
    m_device.m_termChar = termChar;
    return S_OK;
  }
  [[nodiscard]] HRESULT GetTerminationCharacter(char* pcTermChar) override;
  [[nodiscard]] HRESULT SetTerminationCharacterEnabled(bool enabled) override {
    m_device.m_termEnabled = enabled;
    return S_OK;
  }
  [[nodiscard]] HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) override;
  [[nodiscard]] HRESULT Lock(int32_t, int32_t, const std::string&, std::string*) override { return S_OK; }
  [[nodiscard]] HRESULT Unlock() override { return S_OK; }
  [[nodiscard]] HRESULT SetSendEndEnabled(bool enabled) override {
    m_device.m_sendEnd = enabled;
    return S_OK;
  }
  [[nodiscard]] HRESULT GetSendEndEnabled(bool* pbEnabled) override;
  [[nodiscard]] HRESULT LowLevelReadNoPoll(SAFEARRAY** ppsaBuf, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadNoPoll(BYTE* pBuf, int count, int* read, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadStringNoPoll(BSTR* pbstrBuf, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadStringNoPoll(std::string* out, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteNoPoll(SAFEARRAY* psaBuf, int count, int* written,
                                            int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteNoPoll(const BYTE* pBuf, int count, int* written,
                                            int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteStringNoPoll(BSTR bstrBuf, int* written, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteStringNoPoll(const std::string& text, int* written,
                                                  int32_t timeout) override;

  int16_t statusByte = 0;

 private:
  RecordingTransport& m_device;
};

// Counts polls; each answers `result`. `sentAtPoll` holds the bytes the
// device had received when each poll ran.
class CountingPoller : public IInstrErrorPoller {
 public:
  explicit CountingPoller(const RecordingTransport* device = nullptr) : m_device(device) {}
  [[nodiscard]] HRESULT PollInstrumentStatus() override {
    ++polls;
    if (m_device) sentAtPoll.push_back(m_device->Sent());
    return result;
  }
  int polls = 0;
  HRESULT result = S_OK;
  std::vector<std::string> sentAtPoll;

 private:
  const RecordingTransport* m_device;
};

// A device, an open session on it and its call-backs, ready for use.
struct SessionRig {
  SessionRig() : poller(&device) {
    if (FAILED(session.Initialize("TCPIP::127.0.0.1::5025::SOCKET", &poller, &reporter, &enums)))
      std::abort();
  }
  RecordingTransport device;
  RecordingSession session{device};
  FakeErrorReporter reporter;
  FakeEnumFormatter enums{{{"Switch", 0, {"OFF"}}, {"Switch", 1, {"ON"}}}};
  CountingPoller poller;
};

}  // namespace orxtest
