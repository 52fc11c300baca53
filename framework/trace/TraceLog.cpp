#include "framework/trace/TraceLog.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "framework/error/HResultException.h"
#include "framework/trace/TraceXml.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Variant.h"
#include "platform/os/AtLoad.h"
#include "platform/os/Clock.h"
#include "platform/os/ModulePath.h"
#include "platform/os/Path.h"
#include "platform/os/RegTree.h"
#include "platform/os/Registry.h"
#include "platform/os/Text.h"
#include "platform/os/VersionInfo.h"

namespace {

// Win32 errors that file creation reports besides those platform/com names.
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorWriteProtect = 19;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorFilenameTooLong = 206;

// Text handed to the file in one write once the buffer holds this much.
constexpr size_t kBufferLimit = size_t{64} << 10;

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

// The HRESULT of a system error, as Windows would report the same failure.
[[nodiscard]] HRESULT HResultFromErrno(int error) noexcept {
  for (const ErrnoRow& row : kErrnoTable)
    if (row.error == error) return HRESULT_FROM_WIN32(row.win32);
  return E_FAIL;
}

// The id of this process, kept for the questions asked on every traced call;
// the fork handler gives a child its own.
std::atomic<int32_t> g_processId{0};

int32_t ProcessId() noexcept {
  int32_t id = g_processId.load(std::memory_order_relaxed);
  if (id == 0) {
    id = static_cast<int32_t>(::getpid());
    g_processId.store(id, std::memory_order_relaxed);
  }
  return id;
}

// The kernel's id of the calling thread, kept per thread; the fork handler
// gives a child's thread its own.
thread_local int32_t t_threadId = 0;

int32_t ThreadId() noexcept {
  int32_t id = t_threadId;
  if (id == 0) t_threadId = id = static_cast<int32_t>(::gettid());
  return id;
}

// Writes all of data while the file is still the process owner's (a forked
// child that resumes a write its parent began drops the rest); false when the
// file refuses it.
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

// Writes text and then tail at offset, in one system call when it can; the
// errno of a failure (ESPIPE: not a regular file), 0 when all was written.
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

// Indentation: one tab per level.
constexpr std::string_view kTabs = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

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

// Creates the file path holding text, under its name only once text is in
// it: written to a file of the folder that has no name yet (O_TMPFILE), then
// linked in. A process that ends meanwhile leaves no empty file behind. -1
// with errno when it cannot: EEXIST when path exists (it is not replaced),
// another error when the system or the folder offers no such file (the
// caller then creates it as usual).
int CreateWritten(const std::string& path, std::string_view text) noexcept {
  std::string folder;
  try {
    folder = os::FolderPart(path);
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
  if (folder.empty()) folder = ".";
  int fd = -1;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (WriteAllAt(fd, text, {}, 0, ProcessId()) != 0 ||
      ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int error = errno;
    ::close(fd);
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

// The lock of the writer state of every log. Its word holds the kernel id of
// the thread that holds it, set and cleared by the one atomic step that takes
// or gives it back, so that what may run on a thread in the middle of the
// writer (the exit handler and the fork handlers, when a signal handler calls
// exit() or fork()) can tell whether that thread holds it: there is no moment
// at which the thread holds it but the word does not say so. Waiters sleep in
// the kernel (a futex); the waiters bit asks the holder to wake one.
class CWriterLock {
 public:
  void Lock() noexcept {
    const int32_t self = ThreadId();
    int32_t expected = 0;
    if (!m_word.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
      LockContended(self);
  }
  void Unlock() noexcept {
    if (m_word.exchange(0, std::memory_order_release) & kWaiters) Futex(FUTEX_WAKE_PRIVATE, 1);
  }
  bool HeldByThisThread() const noexcept {
    return (m_word.load(std::memory_order_relaxed) & ~kWaiters) == ThreadId();
  }
  // In a forked child, whose one thread has a new id: the lock that the
  // forking thread held as from is held by it as to.
  void HandOver(int32_t from, int32_t to) noexcept {
    if (from != 0 && (m_word.load(std::memory_order_relaxed) & ~kWaiters) == from)
      m_word.store(to, std::memory_order_relaxed);
  }

 private:
  // Thread ids stay below 2^22 (the kernel's largest pid_max).
  static constexpr int32_t kWaiters = int32_t{1} << 30;
  static_assert(std::atomic<int32_t>::is_always_lock_free && sizeof(std::atomic<int32_t>) == sizeof(int32_t));

  void LockContended(int32_t self) noexcept {
    int32_t word = m_word.load(std::memory_order_relaxed);
    for (;;) {
      if (word == 0) {
        // Taken with the waiters bit: others may still sleep.
        if (m_word.compare_exchange_weak(word, self | kWaiters, std::memory_order_acquire,
                                         std::memory_order_relaxed))
          return;
        continue;
      }
      if (!(word & kWaiters)) {
        if (!m_word.compare_exchange_weak(word, word | kWaiters, std::memory_order_relaxed,
                                          std::memory_order_relaxed))
          continue;
        word |= kWaiters;
      }
      Futex(FUTEX_WAIT_PRIVATE, word);  // returns at once when the word has changed
      word = m_word.load(std::memory_order_relaxed);
    }
  }
  void Futex(int operation, int32_t value) noexcept {
    (void)::syscall(SYS_futex, reinterpret_cast<int32_t*>(&m_word), operation, value, nullptr, nullptr, 0);
  }

  std::atomic<int32_t> m_word{0};
};
static_assert(std::is_trivially_destructible_v<CWriterLock>, "the lock is never destroyed");

// What the calling thread changes under the writer lock, for the exit handler
// when exit() is called on it in the middle (a signal handler): a log's own
// state, or, as kTable, the table of open files and any log. Set before the
// lock is taken and cleared after it is given back, so that it is right
// whenever the thread holds the lock.
thread_local const void* t_writing = nullptr;
constexpr char kTableTag = 0;
const void* const kTable = &kTableTag;

// The logs of the process that have a file open, for the exit handler, and
// the one lock of the writer state of every log: the handler ends the files
// on the exiting thread while other threads may still be tracing.
struct TraceFiles {
  TraceFiles() noexcept;
  CWriterLock lock;
  std::vector<CTraceLog*> open;
  bool exitHandlerRegistered = false;
  // The exit handler has run: files opened afterwards are kept whole.
  bool exitHandlerRan = false;
};

TraceFiles& Files() noexcept {
  return os::AtLoad<TraceFiles>::Get();
}

// Holds the writer lock for what it changes (a log, or kTable).
class CWriterScope {
 public:
  explicit CWriterScope(const void* what) noexcept : m_previous(t_writing) {
    t_writing = what;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    Files().lock.Lock();
  }
  ~CWriterScope() {
    Files().lock.Unlock();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_writing = m_previous;
  }
  CWriterScope(const CWriterScope&) = delete;
  CWriterScope& operator=(const CWriterScope&) = delete;

 private:
  const void* m_previous;
};

// fork(): the writer lock is taken before and given back after, in the
// parent and in the child, so that the child never inherits it held by a
// thread that it does not have. A fork on a thread that holds it already (a
// signal handler's, in the middle of the writer) leaves it held, and the
// child's thread takes it over.
thread_local bool t_forkTookLock = false;
thread_local const void* t_writingBeforeFork = nullptr;

void BeforeFork() noexcept {
  TraceFiles& files = Files();
  t_forkTookLock = !files.lock.HeldByThisThread();
  if (!t_forkTookLock) return;
  t_writingBeforeFork = t_writing;
  t_writing = nullptr;  // held, and nothing changes
  std::atomic_signal_fence(std::memory_order_seq_cst);
  files.lock.Lock();
}

void AfterFork() noexcept {
  if (!t_forkTookLock) return;
  Files().lock.Unlock();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_writing = t_writingBeforeFork;
}

void AfterForkInChild() noexcept {
  const int32_t parentThread = t_threadId;
  t_threadId = static_cast<int32_t>(::gettid());
  g_processId.store(static_cast<int32_t>(::getpid()), std::memory_order_relaxed);
  if (!t_forkTookLock) Files().lock.HandOver(parentThread, t_threadId);
  AfterFork();
}

TraceFiles::TraceFiles() noexcept {
  (void)ProcessId();
  (void)::pthread_atfork(&BeforeFork, &AfterFork, &AfterForkInChild);
}

void CloseTraceFilesAtExit() {
  CTraceLog::CloseAllFiles();
}

// Registers the exit handler once, under the lock. A function of its own, so
// that the check of what the library registers to run at exit
// (scripts/check-exit-destructors.sh) finds the one call by its name.
[[gnu::noinline]] void RegisterTraceExitHandler(TraceFiles& files) noexcept {
  if (!files.exitHandlerRegistered) files.exitHandlerRegistered = std::atexit(CloseTraceFilesAtExit) == 0;
}

// The handler is registered as the library is loaded (and again with a file,
// should that have failed), before a client's own exit work, so that it runs
// at every exit after that work: a file that is opened after it has run,
// however late in the exit (by another thread, as the process ends), is known
// to be so and kept whole.
[[gnu::constructor]] void RegisterTraceExitHandlerAtLoad() noexcept {
  TraceFiles& files = Files();
  const CWriterScope lock(kTable);
  RegisterTraceExitHandler(files);
}

}  // namespace

CTraceLog::CTraceLog() {
  m_elements.reserve(32);
}

CTraceLog::~CTraceLog() {
  CloseTraceLog();
  ReleaseListeners();
}

void CTraceLog::SetTrace(bool on) noexcept {
  m_trace = on;
  if (!on && HasFile()) CloseTraceLog();
}

void CTraceLog::SetEnvironment(CTraceEnvironment environment) {
  m_environment = std::move(environment);
}

// --- Start and stop ---

HRESULT CTraceLog::StartTrace(std::string driverIdentifier) {
  m_failure.clear();
  m_startLoadedListeners = false;
  m_startOpenedFile = false;
  m_driverIdentifier = std::move(driverIdentifier);
  HRESULT hr = LoadTraceListeners();
  if (FAILED(hr)) return hr;
  if (m_trace) {
    hr = OpenTraceLog();
    if (SUCCEEDED(hr)) m_startOpenedFile = true;
  }
  return hr;
}

void CTraceLog::UndoStartTrace() noexcept {
  if (m_startOpenedFile) CloseTraceLog();
  if (m_startLoadedListeners) ReleaseListeners();
  m_startOpenedFile = false;
  m_startLoadedListeners = false;
}

HRESULT CTraceLog::LoadTraceListeners() {
  if (m_listenersLoaded) return S_OK;
  try {
    m_failure.clear();
    // The categories manager says why in the thread's error information
    // (the registry file and what is wrong with it).
    const auto fail = [this](HRESULT hr) {
      try {
        const std::string why = com::TakeErrorDescription();
        m_failure = "Cannot look up the trace listeners: ";
        m_failure += why.empty() ? "the component categories manager failed" : why;
      } catch (...) {
        m_failure.clear();  // the HRESULT still goes back
      }
      return hr;
    };
    com::ComPtr<ICatInformation> categories;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                                  reinterpret_cast<void**>(categories.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return fail(hr);
    com::ComPtr<IEnumGUID> classes;
    hr = categories->EnumClassesOfCategories(1, &CATID_TorvaneOrx4nTraceListener, 0, nullptr,
                                             classes.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return fail(hr);
    constexpr ULONG kBatch = 64;
    CLSID batch[kBatch];
    for (;;) {
      ULONG fetched = 0;
      hr = classes->Next(kBatch, batch, &fetched);
      if (FAILED(hr)) break;
      for (ULONG i = 0; i < fetched && i < kBatch; ++i) {
        com::ComPtr<IUnknown> object;
        if (FAILED(CoCreateInstance(batch[i], nullptr, CLSCTX_ALL, IID_IUnknown,
                                    reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()))) ||
            !object)
          continue;
        com::ComPtr<IDispatch> listener;
        if (SUCCEEDED(object.As(&listener)) && listener) m_listeners.push_back(std::move(listener));
      }
      if (hr != S_OK || fetched == 0) break;
    }
    m_listenersLoaded = true;
    m_startLoadedListeners = true;
    return S_OK;
  } catch (...) {
    return orx::HResultFromCurrentException();
  }
}

void CTraceLog::ReleaseListeners() noexcept {
  std::vector<com::ComPtr<IDispatch>> listeners;
  listeners.swap(m_listeners);
  m_listenersLoaded = false;
  {
    const CWriterScope lock(this);
    m_capture.clear();
  }
  listeners.clear();  // a listener's release may call back; the log is consistent by now
}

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
  const auto fail = [&](HRESULT hr, const std::string& file, const std::string& why) {
    try {
      m_failure = "Cannot create the trace file '" + file + "': " + why;
    } catch (...) {
      m_failure.clear();  // the HRESULT still goes back
    }
    return hr;
  };
  if (path.empty()) return fail(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), path, "the file name is empty");
  std::string head;
  try {
    head = MakeHead();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // The file is created and given its head under the lock, so that the exit
  // handler finds it either not yet there or with its head and in the table.
  TraceFiles& files = Files();
  const CWriterScope lock(kTable);
  const int inherited = m_fd.exchange(-1, std::memory_order_relaxed);
  if (inherited >= 0) {
    // A forked child's copy of its parent's file, which it leaves alone.
    ::close(inherited);
    files.open.erase(std::remove(files.open.begin(), files.open.end(), this), files.open.end());
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  // Once the exit handler has run, the process may end at any moment: a new
  // file gets its name only with its first text in it, where it can (a file
  // to be replaced is truncated as usual).
  std::string first;
  if (files.exitHandlerRan) {
    try {
      first = head + "<" + std::string(kRootElement) + "/>\r\n";
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  std::string candidate = path;
  int fd = -1;
  for (int n = 0; n <= kMaxNameSuffix; ++n) {
    if (n > 0) candidate = NumberedPath(path, n);
    if (!first.empty()) {
      fd = CreateWritten(candidate, first);
      if (fd >= 0) break;
      if (errno == EEXIST && exclusive) continue;
    }
    do {
      fd = ::open(candidate.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) break;
    if (!exclusive || errno != EEXIST) {
      const int error = errno;
      return fail(HResultFromErrno(error), candidate, os::ErrnoText(error));
    }
  }
  if (fd < 0)
    return fail(HRESULT_FROM_WIN32(kErrorFileExists), path,
                "it and its numbered names up to _" + std::to_string(kMaxNameSuffix) + " exist");
  try {
    m_filePath = candidate;
    files.open.push_back(this);
  } catch (...) {
    ::close(fd);
    return E_OUTOFMEMORY;
  }
  RegisterTraceExitHandler(files);
  m_owner.store(ProcessId(), std::memory_order_relaxed);
  m_fd.store(fd, std::memory_order_relaxed);
  ++m_generation;
  m_keptWhole = files.exitHandlerRan;
  m_end = 0;
  m_fileSize = 0;
  m_buffer.clear();
  m_capture.clear();
  m_captureOverflow = false;
  m_elements.clear();
  m_startTagOpen = false;
  Emit(head, false);
  StartElementLocked(kRootElement, false);
  WritePendingLocked();
  return S_OK;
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

void CTraceLog::CloseTraceLog() noexcept {
  const CWriterScope lock(kTable);
  EndFileLocked();
  m_closePending = false;
}

bool CTraceLog::IsOwnedHere() const noexcept {
  return m_owner.load(std::memory_order_relaxed) == ProcessId();
}

void CTraceLog::EndFileLocked() noexcept {
  if (m_fd.load(std::memory_order_relaxed) >= 0) {
    // A forked child only lets go of its copy of the parent's file.
    if (IsOwnedHere() && m_keptWhole) {
      while (!m_elements.empty()) EndElementLocked(false);
      WritePendingLocked();
    } else if (IsOwnedHere()) {
      WritePendingLocked();
      // The end tags go to the file from a buffer on the stack: nothing is
      // allocated, since the exit handler may run in a signal handler that
      // interrupted the allocator.
      const int fd = m_fd.load(std::memory_order_relaxed);
      const int32_t owner = m_owner.load(std::memory_order_relaxed);
      char text[256];
      size_t used = 0;
      const auto put = [&](std::string_view piece) {
        if (used + piece.size() > sizeof text) {
          (void)WriteAll(fd, std::string_view(text, used), owner);
          used = 0;
        }
        if (piece.size() > sizeof text) {
          (void)WriteAll(fd, piece, owner);
          return;
        }
        std::memcpy(text + used, piece.data(), piece.size());
        used += piece.size();
      };
      for (size_t i = m_elements.size(); i-- > 0;)
        ForEachEndTagPiece(m_elements[i].hasContent, m_elements[i].name, i, put);
      (void)WriteAll(fd, std::string_view(text, used), owner);
    }
    ::close(m_fd.exchange(-1, std::memory_order_relaxed));
    std::vector<CTraceLog*>& open = Files().open;
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
  }
  m_state.store(CTraceState::kClosed, std::memory_order_relaxed);
  m_startTagOpen = false;
  m_elements.clear();
  m_buffer.clear();
  m_capture.clear();
  m_captureOverflow = false;
}

void CTraceLog::CloseAllFiles() noexcept {
  TraceFiles& files = Files();
  if (files.lock.HeldByThisThread()) {
    // exit() on a thread in the middle of the writer, from a signal handler:
    // the lock stays held by the frame it interrupted, which never resumes.
    // What that frame was changing is left as it stands; the rest is
    // consistent (the other threads wait for the lock) and is ended.
    const void* const writing = t_writing;
    if (writing == kTable) return;
    files.exitHandlerRan = true;
    for (size_t i = files.open.size(); i-- > 0;)
      if (files.open[i] != writing) files.open[i]->EndFileLocked();
    return;
  }
  const CWriterScope lock(kTable);
  files.exitHandlerRan = true;
  // Each log takes itself off the list as its file ends.
  while (!files.open.empty()) files.open.back()->EndFileLocked();
}

int32_t CTraceLog::CurrentThreadId() noexcept {
  return ThreadId();
}

size_t CTraceLog::GetDepth() const noexcept {
  const CWriterScope lock(this);
  return m_elements.size();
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

// --- Element writer ---

void CTraceLog::Emit(std::string_view text, bool capture) {
  try {
    m_buffer.append(text);
  } catch (...) {
    WritePendingLocked();
    WriteOutLocked(text);
  }
  if (capture && !m_listeners.empty() && !m_captureOverflow) {
    if (m_capture.size() + text.size() > kMaxCaptureBytes) {
      m_captureOverflow = true;
      m_capture.clear();
      m_capture.shrink_to_fit();
    } else {
      try {
        m_capture.append(text);
      } catch (...) {
        m_captureOverflow = true;
        m_capture.clear();
      }
    }
  }
  // A file kept whole is written only between elements, where the end tags
  // can follow (WritePending).
  if (m_buffer.size() >= kBufferLimit && !m_keptWhole) WritePendingLocked();
}

void CTraceLog::EmitTabs(size_t count, bool capture) {
  while (count > 0) {
    const size_t n = count < kTabs.size() ? count : kTabs.size();
    Emit(kTabs.substr(0, n), capture);
    count -= n;
  }
}

void CTraceLog::WritePending() noexcept {
  const CWriterScope lock(this);
  WritePendingLocked();
}

void CTraceLog::WritePendingLocked() noexcept {
  if (!HasFile() || m_buffer.empty()) return;
  WriteOutLocked(m_buffer);
  m_buffer.clear();
}

void CTraceLog::WriteOutLocked(std::string_view text) noexcept {
  // A failed write is dropped; the trace goes on.
  const int fd = m_fd.load(std::memory_order_relaxed);
  const int32_t owner = m_owner.load(std::memory_order_relaxed);
  if (m_keptWhole) {
    std::string_view tail;
    try {
      MakeTail(m_tail);
      tail = m_tail;
    } catch (...) {
      // Whole again after the next write.
    }
    const int error = WriteAllAt(fd, text, tail, m_end, owner);
    if (error == 0) {
      m_end += text.size();
      const uint64_t size = m_end + tail.size();
      // Ending elements writes what their end tags were: the file never
      // shrinks, but if it did, nothing may stay after the root element.
      if (size < m_fileSize) (void)::ftruncate(fd, static_cast<off_t>(size));
      m_fileSize = size;
      return;
    }
    if (error != ESPIPE) return;
    m_keptWhole = false;  // a pipe or device keeps no place to write over
  }
  (void)WriteAll(fd, text, owner);
}

void CTraceLog::MakeTail(std::string& tail) const {
  tail.clear();
  for (size_t i = m_elements.size(); i-- > 0;)
    ForEachEndTagPiece(m_elements[i].hasContent, m_elements[i].name, i,
                       [&](std::string_view piece) { tail += piece; });
}

void CTraceLog::StartTraceElement(std::string_view name, bool capture) noexcept {
  if (!HasFile()) return;
  const CWriterScope lock(this);
  StartElementLocked(name, capture);
}

void CTraceLog::StartElementLocked(std::string_view name, bool capture) noexcept {
  if (!HasFile()) return;
  try {
    m_elements.push_back({std::string(name), false});
  } catch (...) {
    return;
  }
  if (m_startTagOpen) {
    Emit(">\r\n", capture);
    if (m_elements.size() >= 2) m_elements[m_elements.size() - 2].hasContent = true;
  }
  m_startTagOpen = true;
  EmitTabs(m_elements.size() - 1, capture);
  Emit("<", capture);
  Emit(name, capture);
}

void CTraceLog::WriteTraceAttribute(std::string_view name, std::string_view value) noexcept {
  if (!HasFile()) return;
  const CWriterScope lock(this);
  if (!HasFile() || !m_startTagOpen) return;
  const bool capture = !m_listeners.empty();
  Emit(" ", capture);
  Emit(name, capture);
  Emit("=\"", capture);
  try {
    m_scratch.clear();
    orx::AppendXmlEscaped(m_scratch, value);
    Emit(m_scratch, capture);
    if (m_scratch.capacity() > kBufferLimit) std::string().swap(m_scratch);
  } catch (...) {
    // The value is lost; the attribute stays well-formed.
  }
  Emit("\"", capture);
}

void CTraceLog::EndTraceElement(bool capture) noexcept {
  if (!HasFile()) return;
  const CWriterScope lock(this);
  EndElementLocked(capture);
}

void CTraceLog::EndElementLocked(bool capture) noexcept {
  if (!HasFile() || m_elements.empty()) return;
  const Element element = std::move(m_elements.back());
  m_elements.pop_back();
  ForEachEndTagPiece(element.hasContent, element.name, m_elements.size(),
                     [&](std::string_view piece) { Emit(piece, capture); });
  m_startTagOpen = false;
}

// --- Save interval and size ---

HRESULT CTraceLog::FlushLocked() noexcept {
  WritePendingLocked();
  if (::fsync(m_fd.load(std::memory_order_relaxed)) == 0) return S_OK;
  const int error = errno;
  // A device or pipe (/dev/null, a FIFO) keeps nothing to sync.
  if (error == EINVAL || error == EROFS) return S_OK;
  return HResultFromErrno(error);
}

HRESULT CTraceLog::CheckTraceLog() noexcept {
  if (!HasFile()) return S_OK;
  const CWriterScope lock(this);
  if (!HasFile()) return S_OK;
  const int64_t now = os::NowSeconds();
  const int64_t elapsed = now - m_lastCheckTime;
  // A clock set back does not hold off saving until it catches up.
  if (elapsed >= 0 && elapsed / 60 < m_traceSaveInterval) return S_OK;
  HRESULT hr = FlushLocked();
  if (FAILED(hr)) {
    m_lastCheckTime = now;
    return hr;
  }
  uint64_t size = 0xFFFFFFFFu;
  struct stat info {};
  if (::fstat(m_fd.load(std::memory_order_relaxed), &info) == 0)
    size = static_cast<uint64_t>(info.st_size);
  else
    hr = HResultFromErrno(errno);
  if (size > static_cast<uint64_t>(static_cast<int64_t>(m_traceSizeMax))) {
    if (m_trace && GetState() != CTraceState::kClosed) {
      m_state.store(CTraceState::kFull, std::memory_order_relaxed);
      hr = S_OK;
    } else {
      hr = E_UNEXPECTED;
    }
  }
  m_lastCheckTime = now;
  return hr;
}

// --- Listeners ---

void CTraceLog::FireCapturedTraceEvent() noexcept {
  if (m_listeners.empty()) return;
  std::string text;
  bool overflow = false;
  {
    const CWriterScope lock(this);
    text.swap(m_capture);
    overflow = m_captureOverflow;
    m_captureOverflow = false;
  }
  // A listener that calls the driver back starts calls of its own; they are
  // traced to the file but raise no further event while this one is out.
  if (m_firing || overflow) return;
  const size_t start = text.find('<');
  if (start == std::string::npos) return;
  m_firing = true;
  (void)Fire_OnTraceEvent(kMethodEvent, std::string_view(text).substr(start));
  m_firing = false;
}

HRESULT CTraceLog::Fire_OnTraceEvent(int32_t kind, std::string_view text) noexcept {
  try {
    const com::Bstr identifier = com::Bstr::FromUtf8(m_driverIdentifier);
    const com::Bstr body = com::Bstr::FromUtf8(text);
    // In reverse order of OnTraceEvent's parameters.
    VARIANT args[4];
    for (VARIANT& arg : args) VariantInit(&arg);
    args[3].vt = VT_UI4;
    args[3].ulVal = static_cast<uint32_t>(::getpid());
    args[2].vt = VT_BSTR;
    args[2].bstrVal = identifier.Get();
    args[1].vt = VT_I4;
    args[1].lVal = kind;
    args[0].vt = VT_BSTR;
    args[0].bstrVal = body.Get();
    // A listener's call may reach this log again; call the ones held now.
    const std::vector<com::ComPtr<IDispatch>> listeners = m_listeners;
    for (const com::ComPtr<IDispatch>& listener : listeners) {
      OLECHAR member[] = u"OnTraceEvent";
      LPOLESTR names[] = {member};
      DISPID id = DISPID_UNKNOWN;
      if (FAILED(listener->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) continue;
      DISPPARAMS params{args, nullptr, 4, 0};
      (void)listener->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                             nullptr);
    }
  } catch (...) {
    // A listener event is lost; the call goes on.
  }
  return S_OK;
}
