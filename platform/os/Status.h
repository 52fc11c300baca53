// Results of the operating-system substitutes: a Win32 error code with a text.
//
// The codes keep the values Windows gives them, so a COM caller turns one into
// an HRESULT with HRESULT_FROM_WIN32. This layer sits below platform/com and
// therefore names its own codes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace os {

enum class Error : uint32_t {
  kSuccess = 0,
  kFileNotFound = 2,  // a key, value or file that does not exist
  kPathNotFound = 3,
  kAccessDenied = 5,  // no permission on the store file or its folder
  kInvalidData = 13,
  kOutOfMemory = 14,
  kInvalidParameter = 87,    // a malformed key path, name or value
  kLockFailed = 167,         // the store's lock file could not be locked
  kResourceNotFound = 1812,  // the module has no version information
  kCantRead = 1012,          // the store file could not be read
  kCantWrite = 1013,         // the store file could not be written
  kRegistryCorrupt = 1015,   // the store file is not a well-formed registry
};

// Success, or an error code with a text that says what failed and where.
class [[nodiscard]] Status {
 public:
  Status() noexcept = default;
  Status(Error error, std::string text) noexcept : m_error(error), m_text(std::move(text)) {}

  bool IsOk() const noexcept { return m_error == Error::kSuccess; }
  Error Code() const noexcept { return m_error; }
  // The Win32 value of the code.
  uint32_t Win32() const noexcept { return static_cast<uint32_t>(m_error); }
  const std::string& Text() const noexcept { return m_text; }

 private:
  Error m_error = Error::kSuccess;
  std::string m_text;
};

}  // namespace os
