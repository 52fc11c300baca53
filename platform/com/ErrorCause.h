// The cause of an error object: the failure that a call met and reported as
// a failure of its own instead (the error query reports an unanswered query
// as an unexpected response, say), kept on the error object it raised so
// that a caller who needs what was met can have it.
#pragma once

#include "platform/com/ErrorInfo.h"

// This runtime's own interface, answered by the error objects that
// CreateErrorInfo makes.
struct IErrorCause : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{6F3C1B52-0E7A-4D8B-9A41-2C5D7E8F9013}");
  // S_OK with the cause's HRESULT and its error object (null when it came
  // without one); S_FALSE with S_OK and null when none was recorded.
  [[nodiscard]] virtual HRESULT GetCause(HRESULT* cause, IErrorInfo** info) = 0;
  [[nodiscard]] virtual HRESULT SetCause(HRESULT cause, IErrorInfo* info) = 0;

 protected:
  ~IErrorCause() = default;
};

namespace com {

// Records on the thread's error object the failure it stands in for: cause
// and its error object (may be null). S_FALSE when the thread holds no error
// object (or one of another kind).
[[nodiscard]] HRESULT SetErrorCause(HRESULT cause, IErrorInfo* causeInfo) noexcept;
// The cause recorded on the thread's error object, which the thread keeps:
// S_OK with *cause and *causeInfo (null when the cause came without one);
// S_FALSE when there is none.
[[nodiscard]] HRESULT PeekErrorCause(HRESULT* cause, IErrorInfo** causeInfo) noexcept;

}  // namespace com
