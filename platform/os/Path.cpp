/*
 * Splits and joins '/'-separated paths as plain text and normalises them, touching the disk only
 * to read the current folder, to stat a path, or to read an open descriptor. CombinePath is the
 * core. AbsolutePath feeds it either the path alone or the result of CurrentDirectory, and
 * FolderPart, FileNamePart and PathExtension all cut at the last '/'. ReadBounded fills a string
 * from a descriptor and lets its size report overflow past a cap.
 */
#include "platform/os/Path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace os {

bool IsRelativePath(std::string_view path) noexcept {
  return path.empty() || path.front() != '/';
}

bool IsFileSpec(std::string_view path) noexcept {
  return path.find('/') == std::string_view::npos;
}

std::string_view FileNamePart(std::string_view path) noexcept {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view FolderPart(std::string_view path) noexcept {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // A file directly in the root keeps "/" as its folder, so "/x" gives "/" and not "".
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string_view PathExtension(std::string_view path) noexcept {
  const std::string_view name = FileNamePart(path);
  const size_t dot = name.rfind('.');
  // The search looks only at the file-name part, so "a.b/c" has no extension, while "x." gives
  // ".".
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string AddExtension(std::string_view path, std::string_view ext) {
  std::string result(path);
  // "run.txt" with ".log" stays "run.txt"; "run" becomes "run.log".
  if (PathExtension(path).empty()) result += ext;
  return result;
}

std::string CombinePath(std::string_view folder, std::string_view name) {
  std::string joined;
  if (!IsRelativePath(name) || folder.empty()) {
    joined.assign(name);
  } else {
    joined.reserve(folder.size() + 1 + name.size());
    joined.assign(folder);
    joined += '/';
    joined += name;
  }
  // Only an empty folder together with an empty name ends here.
  if (joined.empty()) return {};
  const bool absolute = joined.front() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty parts from "//" and "." parts vanish.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." removes the part before it. A relative path with nothing to remove keeps the "..":
      // "../a/../.." pushes "..", pushes "a", pops it, then pushes "..", giving "../..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // above the root is the root
    }
    parts.push_back(part);
  }
  // "/.." leaves no parts and gives "/"; "a/.." gives "." below.
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) result += '/';
    result += parts[i];
  }
  if (result.empty()) result = ".";
  // The length is checked after normalisation, so a long input that collapses still succeeds.
  if (result.size() > kMaxPath) return {};
  return result;
}

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  // The buffer doubles from 256 through 512, 1024, 2048 and 4096 to 8192 bytes. If getcwd still
  // reports ERANGE after that, the result is "".
  while (buffer.size() <= kMaxPath * 2) {
    if (getcwd(buffer.data(), buffer.size())) {
      // getcwd NUL-terminates inside the larger buffer; cutting at the first NUL leaves only the
      // path.
      buffer.resize(buffer.find('\0'));
      return buffer;
    }
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

std::string AbsolutePath(std::string_view path) {
  // An absolute path needs no current folder and is only normalised.
  if (!IsRelativePath(path)) return CombinePath({}, path);
  const std::string folder = CurrentDirectory();
  if (folder.empty()) return {};
  return CombinePath(folder, path);
}

bool PathExists(const std::string& path) noexcept {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b) noexcept {
  struct stat sa {};
  struct stat sb {};
  // If either path is empty or cannot be stat'ed, the answer falls back to comparing the two
  // strings.
  if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return a == b;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int ReadBounded(int fd, std::size_t sizeHint, std::size_t maxBytes, std::string* text) {
  // One byte past the hint, so that the end of a file of the size expected
  // is seen without growing the buffer.
  text->resize(std::min(sizeHint, maxBytes) + 1);
  std::size_t used = 0;
  while (true) {
    // A full buffer grows by its own size, by at least 4096 and by at most up to maxBytes + 1.
    // With hint 100 and max 1000 the size is 101, then 1001. Filling 1001 bytes sets used >
    // maxBytes and stops the read.
    if (used == text->size()) {
      if (used > maxBytes) break;
      text->resize(std::min(used + std::max<std::size_t>(used, 4096), maxBytes + 1));
    }
    const ssize_t n = read(fd, text->data() + used, text->size() - used);
    if (n < 0) {
      // A read cut short by a signal is simply retried.
      if (errno == EINTR) continue;
      // errno is saved before anything else runs; on failure the text is left empty.
      const int error = errno;
      text->clear();
      return error;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  text->resize(used);
  return 0;
}

}  // namespace os
