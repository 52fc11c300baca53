// Trace files on the file system: their names, their creation with the head,
// and the periodic save. Nothing here that can wait on a file system runs
// under the writer lock.
#include "framework/trace/TraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "framework/error/HResultException.h"
#include "framework/trace/TraceLog.h"
#include "framework/trace/TraceWriterLock.h"
#include "framework/trace/TraceXml.h"
#include "platform/os/Clock.h"
#include "platform/os/ModulePath.h"
#include "platform/os/Path.h"
#include "platform/os/RegTree.h"
#include "platform/os/Registry.h"
#include "platform/os/Text.h"
#include "platform/os/VersionInfo.h"

namespace orx::trace {
namespace {

// Win32 errors that file creation reports besides those platform/com names.
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorWriteProtect = 19;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorFilenameTooLong = 206;

struct ErrnoRow {
  int error;
  uint32_t win32;
};
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, ERROR_PATH_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EEXIST, kErrorFileExists},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {ENAMETOOLONG, kErrorFilenameTooLong},
    {EROFS, kErrorWriteProtect},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {ETXTBSY, kErrorSharingViolation},
    {EBUSY, kErrorSharingViolation},
    {ENOMEM, 14},
    {EIO, 1117},  // ERROR_IO_DEVICE
};

// The end of a root element that has no content yet.
constexpr std::string_view kEmptyRootEnd = "/>\r\n";

int OpenRetrying(const char* path, int flags) noexcept {
  int fd = -1;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Sets the lock of the whole file on the open file description fd (F_WRLCK,
// F_UNLCK), or asks who holds one that conflicts with it (as F_GETLK).
int LockWhole(int fd, int command, short type, struct flock* whole) noexcept {
  *whole = {};
  whole->l_type = type;
  whole->l_whence = SEEK_SET;
  int result = 0;
  do {
    result = ::fcntl(fd, command, whole);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Takes the lock that a session holds on its regular file for as long as it
// writes to it: a write lock on the whole file that belongs to the open file
// description. A child that inherits a copy of the descriptor shares it; the
// session's close gives it back explicitly (CloseWithoutLock), so that no
// such copy keeps it. false, with errno, when another holds a lock on the
// file (EAGAIN) or the lock cannot be had.
bool LockForWriting(int fd) noexcept {
  struct flock whole {};
  if (LockWhole(fd, F_OFD_SETLK, F_WRLCK, &whole) == 0) return true;
  // A file system without locks: nothing to say whether another writes.
  return errno == ENOLCK || errno == EINVAL;
}

// Who holds the lock that kept LockForWriting from fd.
enum class Holder { kNone, kSession, kOtherProgram };
Holder WhoLocks(int fd, int32_t* pid) noexcept {
  struct flock whole {};
  if (LockWhole(fd, F_OFD_GETLK, F_WRLCK, &whole) != 0 || whole.l_type == F_UNLCK) return Holder::kNone;
  // A session's lock belongs to an open file description, which the kernel
  // reports without a process (-1), and covers the whole file. A process's
  // record lock (fcntl F_SETLK, lockf) names its process.
  if (whole.l_pid == -1 && whole.l_start == 0 && whole.l_len == 0) return Holder::kSession;
  *pid = whole.l_pid;
  return Holder::kOtherProgram;
}

// Creates the file path holding text, under its name only once text is in
// it: written to a file of the folder that has no name yet (O_TMPFILE),
// locked for writing, then linked in. A process that ends meanwhile leaves
// no empty file behind. -1 with errno when it cannot: EEXIST when path exists
// (it is not replaced), another error when the system or the folder offers
// no such file (the caller then creates it as usual).
int CreateWritten(const std::string& path, std::string_view text) noexcept {
  std::string folder;
  try {
    folder = os::FolderPart(path);
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
  if (folder.empty()) folder = ".";
  const int fd = OpenRetrying(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (!LockForWriting(fd) || WriteAllAt(fd, text, {}, 0, ProcessId()) != 0 ||
      ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int error = errno;
    CloseWithoutLock(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// path with "_<n>" before its extension.
std::string NumberedPath(const std::string& path, int n) {
  const std::string_view extension = os::PathExtension(path);
  std::string numbered = path.substr(0, path.size() - extension.size());
  numbered += '_';
  numbered += std::to_string(n);
  numbered += extension;
  return numbered;
}

// What Replace says when another session writes to the file, or when a
// program that is no session of the driver holds a lock on it.
constexpr int kInUse = -1;
constexpr int kLockedByAnother = -2;

// Makes the regular file fd, opened on a name that may have held another
// file, hold text only, once no other session writes to it; the errno of a
// failure, kInUse when another session writes to it, kLockedByAnother (and
// *locker, the process when known, else 0) when another program locks it.
int Replace(int fd, std::string_view text, bool truncate, int32_t* locker) noexcept {
  // A lock given back between the refusal and the question is tried again.
  for (int tries = 0; !LockForWriting(fd); ++tries) {
    if (errno != EAGAIN && errno != EACCES) return errno;
    *locker = 0;
    const Holder holder = WhoLocks(fd, locker);
    if (holder == Holder::kSession || (holder == Holder::kNone && tries == 2)) return kInUse;
    if (holder == Holder::kOtherProgram) return kLockedByAnother;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) return errno;
  return WriteAllAt(fd, text, {}, 0, ProcessId());
}

}  // namespace

void CloseWithoutLock(int fd) noexcept {
  struct flock whole {};
  (void)LockWhole(fd, F_OFD_SETLK, F_UNLCK, &whole);
  (void)::close(fd);
}

HRESULT HResultFromErrno(int error) noexcept {
  for (const ErrnoRow& row : kErrnoTable)
    if (row.error == error) return HRESULT_FROM_WIN32(row.win32);
  return E_FAIL;
}

bool WriteAll(int fd, std::string_view data, int32_t owner) noexcept {
  while (!data.empty() && ProcessId() == owner) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int WriteAllAt(int fd, std::string_view text, std::string_view tail, uint64_t offset,
               int32_t owner) noexcept {
  while ((!text.empty() || !tail.empty()) && ProcessId() == owner) {
    iovec parts[2] = {{const_cast<char*>(text.data()), text.size()},
                      {const_cast<char*>(tail.data()), tail.size()}};
    const ssize_t n = ::pwritev(fd, parts, 2, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    const auto written = static_cast<size_t>(n);
    offset += written;
    const size_t fromText = std::min(written, text.size());
    text.remove_prefix(fromText);
    tail.remove_prefix(written - fromText);
  }
  return 0;
}

bool CreateFileWithHead(const std::string& path, bool exclusive, int maxSuffix, std::string_view head,
                        std::string_view root, CreatedFile* file, CreateFailure* failure) noexcept {
  const auto fail = [&](HRESULT hr, const std::string& name, int error, const char* why = nullptr) {
    failure->hr = hr;
    try {
      failure->path = name;
      failure->why = why ? why : os::ErrnoText(error);
    } catch (...) {
      failure->hr = E_OUTOFMEMORY;
    }
    return false;
  };
  try {
    // A regular file holds the head and the root element, ended; anything
    // else gets the root's start tag, left open (nothing written to a pipe
    // can be taken back).
    std::string whole(head);
    whole += '<';
    whole += root;
    const size_t rootOpenEnd = whole.size();
    whole += kEmptyRootEnd;
    const std::string_view opened = std::string_view(whole).substr(0, rootOpenEnd);
    std::string candidate = path;
    for (int n = 0; n <= maxSuffix; ++n) {
      if (n > 0) candidate = NumberedPath(path, n);
      int fd = CreateWritten(candidate, whole);
      bool regular = fd >= 0;
      if (fd < 0 && errno == EEXIST && exclusive) continue;
      if (fd < 0) {
        fd = OpenRetrying(candidate.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0));
        if (fd < 0 && errno == EEXIST && exclusive) continue;
        if (fd < 0) return fail(HResultFromErrno(errno), candidate, errno);
        struct stat info {};
        regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        int32_t locker = 0;
        const int error = regular ? Replace(fd, whole, !exclusive, &locker) : 0;
        if (!regular) (void)WriteAll(fd, opened, ProcessId());
        if (error != 0) {
          CloseWithoutLock(fd);
          if (error == kInUse)
            return fail(HRESULT_FROM_WIN32(kErrorSharingViolation), candidate, 0,
                        "another session is writing to it");
          if (error == kLockedByAnother) {
            std::string why = "another program holds a lock on it";
            if (locker > 0) why += " (process " + std::to_string(locker) + ")";
            return fail(HRESULT_FROM_WIN32(kErrorSharingViolation), candidate, 0, why.c_str());
          }
          return fail(HResultFromErrno(error), candidate, error);
        }
      }
      // The next write goes where the root's start tag is closed.
      if (regular) (void)::lseek(fd, static_cast<off_t>(rootOpenEnd), SEEK_SET);
      file->fd = fd;
      file->regular = regular;
      file->rootOpenEnd = rootOpenEnd;
      try {
        file->path = candidate;
      } catch (...) {
        CloseWithoutLock(fd);
        file->fd = -1;
        return fail(E_OUTOFMEMORY, candidate, ENOMEM);
      }
      return true;
    }
    failure->hr = HRESULT_FROM_WIN32(kErrorFileExists);
    failure->path = path;
    failure->why = "it and its numbered names up to _" + std::to_string(maxSuffix) + " exist";
    return false;
  } catch (...) {
    failure->hr = E_OUTOFMEMORY;
    return false;
  }
}

}  // namespace orx::trace

using orx::trace::CWriterScope;

// --- Opening ---

HRESULT CTraceLog::OpenTraceLog() {
  try {
    m_failure.clear();
    if (IsOpen() || HasFile()) {
      m_failure = "Cannot open the trace file: '" + m_filePath + "' is still open";
      return E_UNEXPECTED;
    }
    const int64_t now = os::CurrentClock().NowMilliseconds();
    const bool byDefault = m_traceName.empty();
    const std::string path = byDefault ? MakeDefaultTraceFilePath(now) : MakeTraceFilePath();
    const HRESULT hr = CreateTraceFile(path, byDefault);
    if (FAILED(hr)) return hr;
    // The file may have been ended by the exit handler already.
    const CWriterScope lock(this);
    m_openTime = now / 1000 - (now % 1000 < 0 ? 1 : 0);
    m_lastCheckTime = m_openTime;
    if (HasFile()) m_state.store(CTraceState::kOpen, std::memory_order_relaxed);
    return hr;
  } catch (...) {
    return orx::HResultFromCurrentException();
  }
}

HRESULT CTraceLog::CreateTraceFile(const std::string& path, bool exclusive) {
  if (HasFile()) return E_UNEXPECTED;
  orx::trace::CreateFailure failure;
  if (path.empty()) {
    failure = {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), path, "the file name is empty"};
  } else {
    std::string head;
    try {
      head = MakeHead();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    // Said before the file is made, for the exit handler (TraceExit.cpp).
    orx::trace::Files().lastOpener.store(orx::trace::ProcessId());
    // Made and given its head before the log takes the writer lock: the
    // open can wait for good, and the exit handler finds the file either not
    // yet known or known with its head and root element.
    orx::trace::CreatedFile file;
    if (orx::trace::CreateFileWithHead(path, exclusive, kMaxNameSuffix, head, kRootElement, &file, &failure))
      return Publish(std::move(file));
  }
  try {
    m_failure = "Cannot create the trace file '" + failure.path + "': " + failure.why;
  } catch (...) {
    m_failure.clear();  // the HRESULT still goes back
  }
  return failure.hr;
}

HRESULT CTraceLog::Publish(orx::trace::CreatedFile&& file) noexcept {
  using orx::trace::kTable;
  orx::trace::TraceFiles& files = orx::trace::Files();
  bool known = false;
  int inherited = -1;
  {
    const CWriterScope lock(kTable);
    inherited = m_fd.exchange(-1, std::memory_order_relaxed);
    // A copy of a parent's file, in a child made without fork handlers: it
    // is let go of.
    if (inherited >= 0)
      files.open.erase(std::remove(files.open.begin(), files.open.end(), this), files.open.end());
    try {
      m_elements.clear();
      m_elements.push_back({std::string(kRootElement), false});
      files.open.push_back(this);
      m_filePath.swap(file.path);
      known = true;
    } catch (...) {
      m_elements.clear();
    }
    if (known) {
      orx::trace::RegisterExitHandlerLocked();
      m_owner.store(orx::trace::ProcessId(), std::memory_order_relaxed);
      m_fd.store(file.fd, std::memory_order_relaxed);
      ++m_generation;
      m_keptWhole = files.exitHandlerRan.load() && file.regular;
      m_end = file.rootOpenEnd;
      m_fileSize = file.regular ? file.rootOpenEnd + std::string_view("/>\r\n").size() : 0;
      m_buffer.clear();
      m_capture.clear();
      m_captureOverflow = false;
      m_startTagOpen = true;
    }
  }
  if (inherited >= 0) ::close(inherited);
  if (known) return S_OK;
  orx::trace::CloseWithoutLock(file.fd);
  return E_OUTOFMEMORY;
}

std::string CTraceLog::MakeHead() {
  std::string head = "<?xml version=\"1.0\"?>\r\n";
  try {
    m_stylesheet = ResolveStylesheet();
    if (os::PathExists(m_stylesheet)) {
      std::string absolute = os::AbsolutePath(m_stylesheet);
      if (absolute.empty()) absolute = m_stylesheet;
      std::string line = "<?xml-stylesheet type=\"text/xsl\" href=\"";
      orx::AppendXmlEscaped(line, orx::FileUrlFromPath(absolute));
      line += "\"?>\r\n";
      head += line;
    }
  } catch (...) {
    // Only the stylesheet lookup can fail here; the file goes on without it.
  }
  return head;
}

// --- Names ---

std::string CTraceLog::GetCurrentDirectoryPath() const {
  return m_environment.currentDirectory ? m_environment.currentDirectory() : os::CurrentDirectory();
}

std::string CTraceLog::MakeTraceFilePath() const {
  std::string name = m_traceName;
  if (!os::EqualsNoCase(os::PathExtension(name), ".xml")) name += ".xml";
  if (os::IsRelativePath(name) || os::IsFileSpec(name))
    return os::CombinePath(GetCurrentDirectoryPath(), name);
  return name;
}

std::string CTraceLog::MakeDefaultTraceFilePath(int64_t milliseconds) const {
  const os::LocalTime t = os::CurrentClock().ToLocalTime(milliseconds);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "_%04d-%02d-%02d_%02d-%02d-%02d.xml", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return os::CombinePath(GetCurrentDirectoryPath(), m_driverIdentifier + stamp);
}

std::string CTraceLog::MakeTraceStylesheetPath(std::string_view name) const {
  std::string file(name);
  if (!os::EqualsNoCase(os::PathExtension(file), ".xslt")) file = os::AddExtension(file, ".xslt");
  return os::CombinePath(GetTraceStylesheetFolder(), file);
}

std::string CTraceLog::GetTraceStylesheetFolder() const {
  const std::string components = os::CombinePath(GetIviStandardRootDir(), "Components");
  const std::string company =
      m_environment.moduleCompanyName ? m_environment.moduleCompanyName() : GetModuleCompanyName();
  if (!company.empty()) {
    std::string candidate = os::CombinePath(components, company);
    if (os::PathExists(candidate)) return candidate;
  }
  return os::CombinePath(components, "Quillonex");
}

std::string CTraceLog::ResolveStylesheet() const {
  if (m_stylesheet.empty()) return MakeTraceStylesheetPath("trace.xslt");
  if (os::IsFileSpec(m_stylesheet)) return MakeTraceStylesheetPath(m_stylesheet);
  return m_stylesheet;
}

std::string CTraceLog::GetIviStandardRootDir() {
  os::RegValue value;
  const os::Status status =
      os::Registry().QueryValue(os::RegRoot::kLocalMachine, "SOFTWARE\\IVI", "IviStandardRootDir", &value);
  if (!status.IsOk()) return {};
  if (value.type != os::RegType::kSz && value.type != os::RegType::kExpandSz) return {};
  if (value.text.size() >= os::kMaxPath || value.text.find('\0') != std::string::npos) return {};
  return value.text;
}

std::string CTraceLog::GetModuleCompanyName() {
  const std::string path = os::ModulePath();
  if (path.empty()) return {};
  std::string company;
  if (!os::GetFileVersionString(path, "CompanyName", &company).IsOk()) return {};
  return company;
}

// --- Save interval and size ---

HRESULT CTraceLog::CheckTraceLog() noexcept {
  if (!HasFile()) return S_OK;
  const int64_t now = os::NowSeconds();
  int fd = -1;
  {
    const CWriterScope lock(this);
    if (!HasFile()) return S_OK;
    const int64_t elapsed = now - m_lastCheckTime;
    // A clock set back does not hold off saving until it catches up.
    if (elapsed >= 0 && elapsed / 60 < m_traceSaveInterval) return S_OK;
    m_lastCheckTime = now;
    WritePendingLocked();
    // The sync and the size are asked on a descriptor of the check's own,
    // without the lock: a sync can take long, or wait for good on a network
    // file system, and the file may be ended meanwhile (at exit).
    fd = ::fcntl(m_fd.load(std::memory_order_relaxed), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return orx::trace::HResultFromErrno(errno);
  }
  // A device or pipe (/dev/null, a FIFO) keeps nothing to sync.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    const HRESULT hr = orx::trace::HResultFromErrno(errno);
    ::close(fd);
    return hr;
  }
  HRESULT hr = S_OK;
  uint64_t size = 0xFFFFFFFFu;
  struct stat info {};
  if (::fstat(fd, &info) == 0)
    size = static_cast<uint64_t>(info.st_size);
  else
    hr = orx::trace::HResultFromErrno(errno);
  ::close(fd);
  if (size <= static_cast<uint64_t>(static_cast<int64_t>(m_traceSizeMax))) return hr;
  const CWriterScope lock(this);
  if (m_trace && GetState() != CTraceState::kClosed) {
    m_state.store(CTraceState::kFull, std::memory_order_relaxed);
    return S_OK;
  }
  return E_UNEXPECTED;
}
