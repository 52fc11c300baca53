// The trace file on the file system: writing to it while this process owns
// it, the end tags of its elements, and creating it with its head.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/Types.h"

namespace orx::trace {

// The HRESULT of a system error, as Windows would report the same failure.
[[nodiscard]] HRESULT HResultFromErrno(int error) noexcept;

// Writes all of data while the file is still the process owner's (a forked
// child that resumes a write its parent began drops the rest); false when the
// file refuses it.
bool WriteAll(int fd, std::string_view data, int32_t owner) noexcept;

// Writes text and then tail at offset, in one system call when it can; the
// errno of a failure (ESPIPE: not a regular file), 0 when all was written.
int WriteAllAt(int fd, std::string_view text, std::string_view tail, uint64_t offset, int32_t owner) noexcept;

// Closes a descriptor of a file that this process created, giving back the
// lock that the session took on it first: a forked child that holds a copy
// of the descriptor (made while the file was being created or saved) does not
// keep it locked after the session's close.
void CloseWithoutLock(int fd) noexcept;

// Indentation: one tab per level.
inline constexpr std::string_view kTabs = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

// Hands f the pieces of the text that ends an element depth levels deep (0:
// the root): "/>" when its start tag is still open (it has no content), else
// its indentation and end tag; then CR LF.
template <class F>
void ForEachEndTagPiece(bool hasContent, std::string_view name, size_t depth, F&& f) {
  if (!hasContent) {
    f(std::string_view("/>\r\n"));
    return;
  }
  for (size_t left = depth; left > 0;) {
    const size_t n = std::min(left, kTabs.size());
    f(kTabs.substr(0, n));
    left -= n;
  }
  f(std::string_view("</"));
  f(name);
  f(std::string_view(">\r\n"));
}

// A file created with its head, not yet known to any log.
struct CreatedFile {
  int fd = -1;
  std::string path;  // the name it got (a numbered one after a clash)
  // A regular file: it holds the head and the root element ended
  // ("<root/>"), and the next write goes where the root's start tag would be
  // closed. Otherwise (a FIFO, a device) it holds the head and the root's
  // start tag, still open.
  bool regular = false;
  uint64_t rootOpenEnd = 0;  // the size of head + "<root"
};

// Why a creation failed: the HRESULT, the file, the reason.
struct CreateFailure {
  HRESULT hr = S_OK;
  std::string path;
  std::string why;
};

// Creates the trace file path and writes into it head and the root element.
// exclusive: never replaces a file and tries the numbered names ("_1", ...
// up to maxSuffix) on a clash; otherwise an existing file of that name is
// replaced, unless another session (of this or any process) is writing to it.
// A new regular file gets its name only once its text is in it, where the
// file system can (O_TMPFILE), so that no end of the process leaves it empty.
// Takes no lock: open() may wait for good (a FIFO nobody reads).
[[nodiscard]] bool CreateFileWithHead(const std::string& path, bool exclusive, int maxSuffix,
                                      std::string_view head, std::string_view root, CreatedFile* file,
                                      CreateFailure* failure) noexcept;

}  // namespace orx::trace
