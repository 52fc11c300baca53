#include "platform/visa/ResourceLock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/AtLoad.h"
#include "platform/os/Fork.h"
#include "platform/os/OwnedFd.h"
#include "platform/visa/FdIo.h"

namespace visa {
namespace {

constexpr off_t kResourceByte = 0;
constexpr off_t kKeyGuardByte = 1;
constexpr off_t kKeyOffset = 16;
// A count of the sessions (of every process) that hold or are taking a lock,
// in the shared mapping of the lock file: while it is 0 nobody holds one, and
// a read or write needs no system call to learn so. The byte locks stay the
// authority: a count left behind by a process that died only costs a check.
constexpr size_t kHolderCountOffset = 8;
constexpr size_t kMapSize = 4096;
constexpr size_t kMaxKeyLength = 255;
constexpr auto kRetryPause = std::chrono::milliseconds(5);

std::string Decimal(uint64_t value) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  (void)ec;
  return std::string(text, end);
}

bool ValidKey(std::string_view key) {
  if (key.size() > kMaxKeyLength) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string NewKey() {
  static std::atomic<uint64_t> counter{0};
  return "tvorx4n-" + Decimal(static_cast<uint64_t>(::getpid())) + "-" + Decimal(++counter);
}

// A real directory of the user that nobody else can write.
bool PrivateFolder(const struct stat& st, uid_t user) {
  return S_ISDIR(st.st_mode) && st.st_uid == user && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The lock folder of the user (see ResourceLock.h).
std::string DirectoryOf(uid_t user) {
  if (const char* dir = std::getenv("ORX_VISA_LOCK_DIR"); dir && *dir) return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return std::string(runtime) + "/tvorx4n-visa";
  return "/tmp/tvorx4n-visa-" + Decimal(user);
}

// Creates dir (0700) if missing and checks that it is a real directory of
// this user that nobody else can write.
bool UsableDirectory(const std::string& dir, std::string& detail) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    detail = fdio::SystemError("cannot create the lock folder " + dir, errno);
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    detail = fdio::SystemError("cannot use the lock folder " + dir, errno);
    return false;
  }
  if (!PrivateFolder(st, ::geteuid())) {
    detail = "the lock folder " + dir + " is not a private folder of this user";
    return false;
  }
  return true;
}

// Waits a little, or reports false when the deadline has passed.
bool PauseBefore(const Deadline& deadline) {
  if (deadline.Expired()) return false;
  const int left = deadline.PollMilliseconds();
  const auto pause = left < 0
                         ? kRetryPause
                         : std::min<std::chrono::milliseconds>(kRetryPause, std::chrono::milliseconds(left));
  std::this_thread::sleep_for(pause);
  return true;
}

}  // namespace

std::string ResourceLock::Directory() {
  return DirectoryOf(::geteuid());
}

std::string ResourceLock::FileName(std::string_view canonicalName) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a, 64 bits
  for (char c : canonicalName) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) name[static_cast<size_t>(i)] = kDigits[hash & 0xF];
  return name + ".lock";
}

// One open description of a lock file with its first page mapped. The
// process that opened it is the only one with a copy (os::OwnedFd), of the
// descriptor and of the mapping: a mapping holds the description, and with
// it its locks, as a descriptor does, so no child gets one (MADV_DONTFORK).
struct ResourceLock::File {
  File(int descriptor, const struct stat& st) : fd(descriptor), device(st.st_dev), inode(st.st_ino) {
    if (st.st_size < static_cast<off_t>(kMapSize) && ::ftruncate(descriptor, kMapSize) != 0) return;
    void* mapped = ::mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (mapped == MAP_FAILED) return;
    // Without the page every lock test asks the byte lock.
    if (::madvise(mapped, kMapSize, MADV_DONTFORK) != 0) {
      ::munmap(mapped, kMapSize);
      return;
    }
    map = mapped;
  }
  ~File() {
    // In a child the page was never there: what the address holds now is another's.
    if (map && !fd.LetGo()) ::munmap(map, kMapSize);
    // Drops every lock of this description (a child has let go of its copy).
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Still this process's copy of the file at st.
  bool Is(const struct stat& st) const { return fd.Get() >= 0 && st.st_dev == device && st.st_ino == inode; }

  os::OwnedFd fd;
  dev_t device;
  ino_t inode;
  void* map = nullptr;  // the file's first page, shared between processes
};

namespace {

// The descriptions that sessions without a lock share, by file path. Kept
// after their last session, so that opening a resource again costs one
// check of the path; entries nobody uses go once there are too many.
// The file system is asked (lstat, open) outside the table's lock, which a
// fork takes: a folder or file that does not answer holds up only the
// session that opens, never a fork or another session. An entry goes into
// the table whole, under the lock.
class SharedFiles {
 public:
  // The table's lock, which a fork takes (os::RegisterTableLock).
  os::TableLock<std::mutex>& Lock() noexcept { return m_mutex; }

  // The kept description of the file at path in folder dir while the
  // folder is still private to user and path still names that file; else open's.
  template <class Open>
  std::shared_ptr<const ResourceLock::File> Get(const std::string& dir, const std::string& path, uid_t user,
                                                Open open) {
    std::shared_ptr<const ResourceLock::File> kept = Find(path);
    if (kept) {
      struct stat folder {};
      struct stat file {};
      if (::lstat(dir.c_str(), &folder) == 0 && PrivateFolder(folder, user) &&
          ::lstat(path.c_str(), &file) == 0 && kept->Is(file))
        return kept;
      // Changed since: open what is there now, as the first open did.
    }
    std::shared_ptr<const ResourceLock::File> opened = open();
    if (!opened) return opened;
    // What leaves the table is closed after its lock is given back.
    std::vector<std::shared_ptr<const ResourceLock::File>> dropped;
    std::lock_guard lock(m_mutex);
    auto found =
        std::find_if(m_files.begin(), m_files.end(), [&](const auto& entry) { return entry.first == path; });
    if (found != m_files.end()) {
      // Another session opened the file meanwhile: share its description.
      if (found->second != kept) {
        dropped.push_back(std::move(opened));
        return found->second;
      }
      dropped.push_back(std::move(found->second));
      m_files.erase(found);
    }
    if (m_files.size() >= kMaxKept)
      std::erase_if(m_files, [&](auto& entry) {
        if (entry.second.use_count() != 1) return false;
        dropped.push_back(std::move(entry.second));
        return true;
      });
    m_files.emplace_back(path, opened);
    return opened;
  }

 private:
  std::shared_ptr<const ResourceLock::File> Find(const std::string& path) {
    std::lock_guard lock(m_mutex);
    for (const auto& [keptPath, file] : m_files)
      if (keptPath == path) return file;
    return nullptr;
  }

  static constexpr size_t kMaxKept = 16;
  os::TableLock<std::mutex> m_mutex;
  std::vector<std::pair<std::string, std::shared_ptr<const ResourceLock::File>>> m_files;
};

SharedFiles& Shared() {
  // Never destroyed: sessions may close while statics end.
  return os::AtLoad<SharedFiles>::Get();
}

[[maybe_unused]] const bool kForkHooks = os::RegisterTableLock(os::ForkRank::kLockFiles, Shared().Lock());

}  // namespace

std::shared_ptr<const ResourceLock::File> ResourceLock::OpenFile(const std::string& path,
                                                                 std::string& detail) {
  const std::string dir = Directory();
  if (!UsableDirectory(dir, detail)) return nullptr;
  for (;;) {
    const std::uint64_t forks = os::ForksBegun();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      detail = fdio::SystemError("cannot open the lock file " + path, errno);
      return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      detail = fdio::SystemError("cannot use the lock file " + path, errno);
      ::close(fd);
      return nullptr;
    }
    auto file = std::make_shared<const File>(fd, st);
    // A fork that began before the description was owned and its page kept
    // from children may have left its child a copy, which would hold this
    // description's locks: it is dropped, never having held one, and made anew.
    if (forks == os::ForksBegun()) return file;
  }
}

std::unique_ptr<ResourceLock> ResourceLock::Open(std::string_view canonicalName, std::string& detail) {
  // A child made without the fork handlers lets go of its parent's
  // descriptions before it looks for a kept one.
  (void)os::ProcessId();
  const uid_t user = ::geteuid();
  const std::string dir = DirectoryOf(user);
  std::string path = dir + "/" + FileName(canonicalName);
  std::shared_ptr<const File> file = Shared().Get(dir, path, user, [&] { return OpenFile(path, detail); });
  if (!file) return nullptr;
  return std::unique_ptr<ResourceLock>(new ResourceLock(std::move(file), std::move(path)));
}

ResourceLock::~ResourceLock() {
  // An inherited lock's holds are the parent's, and so is its place in the count.
  if (Inherited() || (m_exclusive == 0 && m_shared == 0)) return;
  // Closing the descriptor would end the locks only with the description's
  // last copy, and a forked child may hold one: they end here, for every copy.
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  (void)::fcntl(Fd(), F_OFD_SETLK, &fl);  // l_len 0: the whole file
  CountHolder(-1);
}

bool ResourceLock::Disown() {
  m_exclusive = 0;
  m_shared = 0;
  m_key.clear();
  // The description (and the locks on it) stays the parent's: the child's
  // copy of the descriptor goes, without a byte lock or the count changed.
  std::shared_ptr<const File> own = OpenFile(m_path, m_detail);
  if (!own) return false;
  m_file = std::move(own);
  m_ownFile = true;
  m_owner = os::ThisProcess();
  return true;
}

bool ResourceLock::OwnFile() {
  if (m_ownFile) return true;
  std::shared_ptr<const File> own = OpenFile(m_path, m_detail);
  if (!own) return false;
  m_file = std::move(own);
  m_ownFile = true;
  return true;
}

int ResourceLock::Fd() const {
  return m_file->fd.Get();
}

uint32_t* ResourceLock::HolderCount() const {
  return m_file->map ? reinterpret_cast<uint32_t*>(static_cast<char*>(m_file->map) + kHolderCountOffset)
                     : nullptr;
}

void ResourceLock::CountHolder(int delta) const {
  uint32_t* count = HolderCount();
  if (!count) return;
  std::atomic_ref<uint32_t> holders(*count);
  uint32_t seen = holders.load();
  // Never below 0, never past the top, whatever a dead process left behind.
  while (true) {
    const uint32_t next = delta > 0 ? (seen == UINT32_MAX ? seen : seen + 1) : (seen == 0 ? 0 : seen - 1);
    if (holders.compare_exchange_weak(seen, next)) return;
  }
}

bool ResourceLock::TryByte(short type, off_t byte) const {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  return ::fcntl(Fd(), F_OFD_SETLK, &fl) == 0;
}

bool ResourceLock::OtherHolders() const {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kResourceByte;
  fl.l_len = 1;
  if (::fcntl(Fd(), F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

std::string ResourceLock::StoredKey() const {
  char text[kMaxKeyLength];
  const ssize_t got = ::pread(Fd(), text, sizeof text, kKeyOffset);
  if (got <= 0) return std::string();
  // A key has no NUL; the zeros after it are the file grown back to its
  // mapped page by a session that opened it later.
  const std::string_view read(text, static_cast<size_t>(got));
  return std::string(read.substr(0, read.find('\0')));
}

void ResourceLock::StoreKey(std::string_view key) const {
  if (::ftruncate(Fd(), kKeyOffset) != 0) return;
  (void)!::pwrite(Fd(), key.data(), key.size(), kKeyOffset);
}

Status ResourceLock::Lock(bool exclusive, const Deadline& deadline, std::string_view requestedKey,
                          std::string& accessKey) {
  if (Inherited() && !Disown()) return kErrorSystem;
  const bool held = m_exclusive > 0 || m_shared > 0;
  if (!held && !OwnFile()) return kErrorSystem;
  if (!held) CountHolder(+1);  // before the byte lock, so that others look at the bytes
  const Status status = TakeLock(exclusive, deadline, requestedKey, accessKey);
  if (!held && m_exclusive == 0 && m_shared == 0) CountHolder(-1);
  return status;
}

Status ResourceLock::Unlock() {
  if (Inherited() && !Disown()) return kErrorSystem;
  const bool held = m_exclusive > 0 || m_shared > 0;
  const Status status = ReleaseLock();
  if (held && m_exclusive == 0 && m_shared == 0) CountHolder(-1);
  return status;
}

Status ResourceLock::TakeLock(bool exclusive, const Deadline& deadline, std::string_view requestedKey,
                              std::string& accessKey) {
  if (exclusive) {
    if (m_exclusive > 0) {
      ++m_exclusive;
      accessKey.clear();
      return kSuccessNestedExclusive;
    }
    // Holding a shared lock, this converts it when no other session shares it.
    while (!TryByte(F_WRLCK, kResourceByte)) {
      if (!PauseBefore(deadline)) {
        m_detail = "another session holds a lock on the resource";
        return kErrorResourceLocked;
      }
    }
    m_exclusive = 1;
    accessKey.clear();
    return kSuccess;
  }

  if (!ValidKey(requestedKey)) {
    m_detail = "an access key is at most 255 printable characters without blanks";
    return kErrorInvalidAccessKey;
  }
  if (m_shared > 0) {
    if (!requestedKey.empty() && requestedKey != m_key) {
      m_detail = "this session already shares the resource under another key";
      return kErrorInvalidAccessKey;
    }
    ++m_shared;
    accessKey = m_key;
    return kSuccessNestedShared;
  }
  const std::string key = requestedKey.empty() ? NewKey() : std::string(requestedKey);
  if (m_exclusive > 0) {  // becomes a shared lock when the exclusive one ends
    m_shared = 1;
    m_key = key;
    accessKey = key;
    return kSuccess;
  }
  for (;;) {
    if (TryByte(F_WRLCK, kKeyGuardByte)) {
      bool taken = false;
      if (TryByte(F_RDLCK, kResourceByte)) {
        if (!OtherHolders()) {
          StoreKey(key);
          taken = true;
        } else if (StoredKey() == key) {
          taken = true;
        } else {
          (void)TryByte(F_UNLCK, kResourceByte);
        }
      }
      (void)TryByte(F_UNLCK, kKeyGuardByte);
      if (taken) {
        m_shared = 1;
        m_key = key;
        accessKey = key;
        return kSuccess;
      }
    }
    if (!PauseBefore(deadline)) {
      m_detail = "another session holds a lock on the resource";
      return kErrorResourceLocked;
    }
  }
}

Status ResourceLock::ReleaseLock() {
  if (m_exclusive > 0) {
    if (--m_exclusive > 0) return kSuccessNestedExclusive;
    if (m_shared > 0) {
      // Downgrade: a write lock becomes a read lock at once; the key is ours
      // alone to store since nobody else could hold the byte.
      while (!TryByte(F_WRLCK, kKeyGuardByte)) std::this_thread::sleep_for(kRetryPause);
      (void)TryByte(F_RDLCK, kResourceByte);
      StoreKey(m_key);
      (void)TryByte(F_UNLCK, kKeyGuardByte);
    } else {
      (void)TryByte(F_UNLCK, kResourceByte);
    }
    return kSuccess;
  }
  if (m_shared > 0) {
    if (--m_shared > 0) return kSuccessNestedShared;
    (void)TryByte(F_UNLCK, kResourceByte);
    m_key.clear();
    return kSuccess;
  }
  m_detail = "this session holds no lock on the resource";
  return kErrorSessionNotLocked;
}

bool ResourceLock::Excluded() {
  // An inherited lock's description would hide the parent's locks: it is
  // asked only through one of the child's own (Access).
  if (Inherited()) [[unlikely]]
    return Access() != kSuccess;
  if (m_exclusive > 0 || m_shared > 0) return false;
  if (uint32_t* count = HolderCount(); count && std::atomic_ref<uint32_t>(*count).load() == 0) return false;
  return OtherHolders();
}

Status ResourceLock::Access() {
  if (Inherited() && !Disown()) [[unlikely]]
    return kErrorSystem;
  if (!Excluded()) return kSuccess;
  m_detail = "another session holds a lock on the resource";
  return kErrorResourceLocked;
}

}  // namespace visa
