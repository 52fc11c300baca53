// The formatted I/O component: buffered text writes and whole-message text
// reads over a bound message session. Only the string members exist.
#pragma once

#include <mutex>
#include <string>

#include "platform/com/ErrorInfo.h"
#include "platform/com/Object.h"
#include "platform/os/Fork.h"
#include "platform/visa/VisaCom.h"

namespace visa {

class FormattedIO488 final : public com::Object<FormattedIO488, IFormattedIO488, ISupportErrorInfo> {
 public:
  // Reads stop with an error past this many bytes of one message.
  static constexpr size_t kMaxMessage = 64u * 1024 * 1024;
  // The write buffer is sent (without END) when it reaches this size.
  static constexpr size_t kWriteBufferSize = 64u * 1024;

  [[nodiscard]] HRESULT putref_IO(IMessage* io) override;
  [[nodiscard]] HRESULT get_IO(IMessage** io) override;
  [[nodiscard]] HRESULT WriteString(BSTR data, VARIANT_BOOL flushAndEND) override;
  [[nodiscard]] HRESULT ReadString(BSTR* pString) override;
  [[nodiscard]] HRESULT FlushWrite(VARIANT_BOOL sendEND) override;
  [[nodiscard]] HRESULT FlushRead() override;
  [[nodiscard]] HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  // Sends the write buffer as one Write, with END when sendEnd; the buffer is
  // empty afterwards whatever the result.
  [[nodiscard]] HRESULT Flush(bool sendEnd);
  [[nodiscard]] HRESULT NoSession() const;

  os::ForkLock<std::mutex> m_mutex;  // held across I/O: free in a child of fork() (os::ForkLock)
  com::ComPtr<IMessage> m_io;
  std::string m_write;
};

}  // namespace visa
