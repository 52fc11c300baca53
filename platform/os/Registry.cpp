#include "platform/os/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/os/AtLoad.h"
#include "platform/os/Fork.h"
#include "platform/os/NoDestructor.h"
#include "platform/os/Path.h"
#include "platform/os/Text.h"
#include "platform/os/Thread.h"

namespace os {
namespace {

constexpr mode_t kMachineFileMode = 0644;
constexpr mode_t kUserFileMode = 0600;
constexpr mode_t kMachineFolderMode = 0755;
constexpr mode_t kUserFolderMode = 0700;

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

Error ErrorOfErrno(int error, Error otherwise) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return Error::kAccessDenied;
    case ENOMEM:
      return Error::kOutOfMemory;
    default:
      return otherwise;
  }
}

Status IoFailure(Error otherwise, std::string_view what, std::string_view path, int error) {
  return {ErrorOfErrno(error, otherwise), std::string(what) + " " + Quoted(path) + ": " + ErrnoText(error)};
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p; the folders it makes get mode.
Status MakeFolders(const std::string& folder, mode_t mode) {
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return {Error::kPathNotFound, "registry folder " + Quoted(folder) + " is not a folder"};
  }
  if (errno != ENOENT) return IoFailure(Error::kPathNotFound, "cannot reach registry folder", folder, errno);
  const std::string parent = FolderOf(folder);
  if (parent != folder)
    if (Status s = MakeFolders(parent, mode); !s.IsOk()) return s;
  if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
    return IoFailure(Error::kPathNotFound, "cannot create registry folder", folder, errno);
  return {};
}

// What stat tells of a store file that a kept parse is checked against.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  mode_t mode = 0;
  timespec modified{};
  timespec changed{};

  static FileStamp Of(const struct stat& st) noexcept {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mode, st.st_mtim, st.st_ctim};
  }
  bool operator==(const FileStamp& other) const noexcept {
    return device == other.device && inode == other.inode && size == other.size && mode == other.mode &&
           Same(modified, other.modified) && Same(changed, other.changed);
  }

 private:
  static bool Same(const timespec& a, const timespec& b) noexcept {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
};

struct LoadedFile {
  bool exists = false;
  mode_t mode = 0;
  std::string text;
  FileStamp stamp;                                  // of the open file, before its text was read
  std::chrono::system_clock::time_point readStart;  // when the read began
};

// Reads a whole store file, refusing anything but a regular file of bounded size.
Status ReadStoreFile(const std::string& path, LoadedFile* out) {
  *out = LoadedFile();
  if (path.empty()) return {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return IoFailure(Error::kCantRead, "cannot open registry file", path, errno);
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  out->readStart = std::chrono::system_clock::now();
  if (fstat(fd, &st) != 0) return IoFailure(Error::kCantRead, "cannot read registry file", path, errno);
  if (!S_ISREG(st.st_mode))
    return {Error::kCantRead, "registry file " + Quoted(path) + " is not a regular file"};
  const auto tooLarge = [&] {
    return Status(Error::kRegistryCorrupt,
                  "registry file " + Quoted(path) + " is corrupt: it is larger than 8 MiB");
  };
  if (static_cast<uint64_t>(st.st_size) > kMaxStoreBytes) return tooLarge();
  // What the file holds; it may have grown since fstat (someone wrote it in place).
  std::string text;
  if (const int error = ReadBounded(fd, static_cast<size_t>(st.st_size), kMaxStoreBytes, &text))
    return IoFailure(Error::kCantRead, "cannot read registry file", path, error);
  if (text.size() > kMaxStoreBytes) return tooLarge();
  out->exists = true;
  out->mode = st.st_mode & 07777;
  out->stamp = FileStamp::Of(st);
  out->text = std::move(text);
  return {};
}

Status LoadTree(const std::string& path, RegTree* tree, LoadedFile* file) {
  if (Status s = ReadStoreFile(path, file); !s.IsOk()) return s;
  return RegTree::Parse(file->text, path, tree);
}

// The parse of the text last read from each store file: parsing is a function
// of the text alone (the path only names the file in error texts), so a text
// equal byte for byte to the kept one gives the kept tree. Only parses that
// succeeded are kept, for a few paths.
//
// A kept parse also answers for the file without reading it while stat shows
// the file exactly as it was when its text was read (device, inode, size,
// mode, modification and change times), provided the file's change time was
// then already older than the time stamps' granularity: any later change of
// the file, in place or by replacing it, sets a later change time (which no
// one can set back), so the stamp differs. A file changed just before it was
// read stays "unsettled" and is read again at every load (its text compared)
// until a read finds it settled.
class ParsedStores {
 public:
  static constexpr std::size_t kPaths = 4;

  // The kept tree of the file at path when stamp shows it unchanged since a settled read.
  std::shared_ptr<const RegTree> FindUnchanged(const std::string& path, const FileStamp& stamp) {
    std::lock_guard lock(m_mutex);
    for (const Entry& entry : m_entries)
      if (entry.path == path) return entry.settled && entry.stamp == stamp ? entry.tree : nullptr;
    return nullptr;
  }
  // The kept tree of text as read from the file at path (file.stamp, file.readStart), which
  // the entry takes on; null when the text is not the kept one.
  std::shared_ptr<const RegTree> Find(const std::string& path, const LoadedFile& file) {
    std::lock_guard lock(m_mutex);
    for (Entry& entry : m_entries) {
      if (entry.path != path) continue;
      if (entry.text != file.text) return nullptr;
      entry.stamp = file.stamp;
      entry.settled = Settled(file);
      return entry.tree;
    }
    return nullptr;
  }
  // The table's lock, which a fork takes (RegisterTableLock).
  TableLock<std::mutex>& Lock() noexcept { return m_mutex; }
  void Keep(const std::string& path, LoadedFile file, std::shared_ptr<const RegTree> tree) {
    const bool settled = Settled(file);
    Entry made{path, std::move(file.text), std::move(tree), file.stamp, settled};
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.path == path; });
    if (m_entries.size() >= kPaths) m_entries.erase(m_entries.begin());
    m_entries.push_back(std::move(made));
  }

 private:
  struct Entry {
    std::string path;
    std::string text;
    std::shared_ptr<const RegTree> tree;
    FileStamp stamp;
    bool settled = false;
  };

  // Whether the file's last change lay further back than the time stamps'
  // granularity when its read began. File systems stamp with the kernel's
  // coarse clock (a few milliseconds behind); one that keeps whole seconds
  // (no nanoseconds) may lag by up to two.
  static bool Settled(const LoadedFile& file) noexcept {
    using namespace std::chrono;
    const timespec& changed = file.stamp.changed;
    const milliseconds granularity = changed.tv_nsec == 0 ? milliseconds(2000) : kStoreSettleTime;
    const system_clock::time_point changedAt{
        duration_cast<system_clock::duration>(seconds(changed.tv_sec) + nanoseconds(changed.tv_nsec))};
    return changedAt + granularity < file.readStart;
  }

  TableLock<std::mutex> m_mutex;
  std::vector<Entry> m_entries;  // oldest first
};

ParsedStores& Parsed() {
  // Never destroyed: a client may read the registry while the process exits.
  return AtLoad<ParsedStores>::Get();
}

[[maybe_unused]] const bool kForkParsed = RegisterTableLock(ForkRank::kRegistryCache, Parsed().Lock());

// The lock files of the writes under way in this process. A write holds an
// exclusive flock on its lock file's description, which a child of fork()
// shares through its copy of the descriptor: the child closes the copies
// listed here, and the writer releases its flock before it closes its own,
// which ends the lock for every copy, a child's included (a fork may fall
// between a writer's open and its listing, since the open, which can wait
// on the file system, runs outside the table's lock).
class WriteLocks {
 public:
  // open's descriptor, listed; negative (not listed) when open fails.
  template <class Open>
  int OpenListed(Open open) {
    {
      // Room for it first, so that listing it cannot fail.
      std::lock_guard lock(m_mutex);
      m_fds.reserve(m_fds.size() + m_opening + 1);
      ++m_opening;
    }
    const int fd = open();
    std::lock_guard lock(m_mutex);
    --m_opening;
    if (fd >= 0) m_fds.push_back(fd);
    return fd;
  }
  void CloseListed(int fd) noexcept {
    (void)::flock(fd, LOCK_UN);
    {
      std::lock_guard lock(m_mutex);
      std::erase(m_fds, fd);
    }
    ::close(fd);
  }
  void LockForFork() noexcept { m_mutex.lock(); }
  void UnlockAfterFork() noexcept { m_mutex.unlock(); }
  void CloseInChild() noexcept {
    m_mutex.Renew();
    for (const int fd : m_fds) ::close(fd);
    m_fds.clear();
    m_opening = 0;
  }

 private:
  TableLock<std::mutex> m_mutex;
  std::vector<int> m_fds;
  std::size_t m_opening = 0;  // opens under way outside the lock
};

WriteLocks& Writes() {
  // Never destroyed: a client may write the registry while the process exits.
  return AtLoad<WriteLocks>::Get();
}

[[maybe_unused]] const bool kForkWrites = RegisterForkHooks({
    ForkRank::kRegistryWrites,
    []() noexcept { Writes().LockForFork(); },
    []() noexcept { Writes().UnlockAfterFork(); },
    []() noexcept { Writes().CloseInChild(); },
});

// What the thread's read scopes hold: the tree of each store read within them.
struct ThreadReads {
  int depth = 0;
  std::vector<std::pair<std::string, std::shared_ptr<const RegTree>>> trees;
};
ThreadReads& Reads() noexcept {
  return os::ThreadLocal<ThreadReads>::Get();
}

// The store at path as a shared tree (null for a missing store): from the
// thread's read scope, else the kept parse while stat shows the file
// unchanged since a settled read, else read and, unless its text is the one
// parsed last, parsed.
Status LoadShared(const std::string& path, std::shared_ptr<const RegTree>* out) {
  ThreadReads& reads = Reads();
  if (reads.depth > 0) {
    for (const auto& [readPath, tree] : reads.trees) {
      if (readPath == path) {
        *out = tree;
        return {};
      }
    }
  }
  std::shared_ptr<const RegTree> tree;
  struct stat st {};
  const bool found = !path.empty() && ::stat(path.c_str(), &st) == 0;
  if (found) tree = Parsed().FindUnchanged(path, FileStamp::Of(st));
  // A missing store is empty; any other failure of stat is the read's to report.
  if (!tree && (found || (!path.empty() && errno != ENOENT && errno != ENOTDIR))) {
    LoadedFile file;
    if (Status s = ReadStoreFile(path, &file); !s.IsOk()) return s;
    if (file.exists) tree = Parsed().Find(path, file);  // else gone since the stat: missing
    if (file.exists && !tree) {
      auto parsed = std::make_shared<RegTree>();
      if (Status s = RegTree::Parse(file.text, path, parsed.get()); !s.IsOk()) return s;
      Parsed().Keep(path, std::move(file), parsed);
      tree = std::move(parsed);
    }
  }
  if (reads.depth > 0) reads.trees.emplace_back(path, tree);
  *out = std::move(tree);
  return {};
}

// Drops what the thread's read scope holds of the store at path.
void ForgetRead(const std::string& path) noexcept {
  std::erase_if(Reads().trees, [&](const auto& entry) { return entry.first == path; });
}

Status WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {ErrorOfErrno(errno, Error::kCantWrite), ErrnoText(errno)};
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes text to a temporary file beside path and renames it over path.
Status ReplaceFile(const std::string& path, std::string_view text, mode_t mode) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return IoFailure(Error::kCantWrite, "cannot write registry file", path, errno);
  Status status = WriteAll(fd, text);
  if (status.IsOk() && fchmod(fd, mode) != 0)
    status = {ErrorOfErrno(errno, Error::kCantWrite), ErrnoText(errno)};
  if (status.IsOk() && fsync(fd) != 0) status = {ErrorOfErrno(errno, Error::kCantWrite), ErrnoText(errno)};
  if (close(fd) != 0 && status.IsOk()) status = {ErrorOfErrno(errno, Error::kCantWrite), ErrnoText(errno)};
  if (status.IsOk() && rename(temp.c_str(), path.c_str()) != 0)
    status = {ErrorOfErrno(errno, Error::kCantWrite), ErrnoText(errno)};
  if (!status.IsOk()) {
    unlink(temp.c_str());
    return {status.Code(), "cannot write registry file " + Quoted(path) + ": " + status.Text()};
  }
  // Make the rename itself durable; a failure here loses nothing already visible.
  const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
  return {};
}

std::string JoinPath(std::string_view prefix, std::string_view path) {
  if (path.empty()) return std::string(prefix);
  if (prefix.empty()) return std::string(path);
  std::string joined;
  joined.reserve(prefix.size() + 1 + path.size());
  joined += prefix;
  joined += '\\';
  joined += path;
  return joined;
}

// Which store a root writes to, and the prefix of its paths there.
RegScope WriteScopeOf(RegRoot root) {
  return root == RegRoot::kCurrentUser ? RegScope::kUser : RegScope::kMachine;
}
std::string_view PrefixOf(RegRoot root) {
  return root == RegRoot::kClassesRoot ? kClassesKey : std::string_view();
}

template <class Fn>
Status Guarded(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return {Error::kOutOfMemory, {}};
  } catch (...) {
    return {Error::kInvalidData, "unexpected failure in the registry"};
  }
}

}  // namespace

std::string RegistryFailureText(const Status& status) {
  if (status.Code() != Error::kRegistryCorrupt) return status.Text();
  return status.Text() + ". Repair it, or move it aside and register again with orx-regsvr";
}

RegistryPaths DefaultRegistryPaths() {
  RegistryPaths paths;
  if (const char* dir = std::getenv("ORX_REGISTRY_DIR"); dir && dir[0] != '\0') {
    std::string base(dir);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    paths.machine = base + "/machine.xml";
    paths.user = base + "/user.xml";
    return paths;
  }
  paths.machine = "/var/lib/tvorx4n/registry.xml";
  if (const std::string config = UserConfigFolder(); !config.empty())
    paths.user = config + "/tvorx4n/registry.xml";
  return paths;
}

Registry::Registry() : m_paths(DefaultRegistryPaths()) {}

RegistryReadScope::RegistryReadScope() noexcept {
  ++Reads().depth;
}

RegistryReadScope::~RegistryReadScope() {
  ThreadReads& reads = Reads();
  if (--reads.depth == 0) reads.trees.clear();
}

const RegTree& RegSnapshot::Empty() noexcept {
  return AtLoad<RegTree>::Get();
}

Status RegSnapshot::QueryValue(RegRoot root, std::string_view path, std::string_view name,
                               RegValue* out) const {
  switch (root) {
    case RegRoot::kLocalMachine:
      return Machine().QueryValue(path, name, out);
    case RegRoot::kCurrentUser:
      return User().QueryValue(path, name, out);
    case RegRoot::kClassesRoot:
      break;
  }
  const std::string full = JoinPath(kClassesKey, path);
  // The user's value when there is one; otherwise the machine's lookup gives
  // the answer, a malformed path or name included.
  if (const RegKey* key = User().FindKey(full); key && key->Value(name))
    return User().QueryValue(full, name, out);
  Status machine = Machine().QueryValue(full, name, out);
  // Name the path as the caller gave it.
  if (machine.Code() == Error::kFileNotFound)
    return {Error::kFileNotFound, "registry value '" + std::string(name) + "' of HKEY_CLASSES_ROOT key '" +
                                      std::string(path) + "' does not exist"};
  return machine;
}

Status RegSnapshot::CheckKey(RegRoot root, std::string_view path) const {
  switch (root) {
    case RegRoot::kLocalMachine:
      return Machine().CheckKey(path);
    case RegRoot::kCurrentUser:
      return User().CheckKey(path);
    case RegRoot::kClassesRoot:
      break;
  }
  const std::string full = JoinPath(kClassesKey, path);
  Status user = User().CheckKey(full);
  if (user.Code() != Error::kFileNotFound) return user;
  if (Machine().CheckKey(full).IsOk()) return {};
  return {Error::kFileNotFound, "HKEY_CLASSES_ROOT key '" + std::string(path) + "' does not exist"};
}

Status RegSnapshot::EnumSubKeys(RegRoot root, std::string_view path, std::vector<std::string>* names) const {
  switch (root) {
    case RegRoot::kLocalMachine:
      return Machine().EnumSubKeys(path, names);
    case RegRoot::kCurrentUser:
      return User().EnumSubKeys(path, names);
    case RegRoot::kClassesRoot:
      break;
  }
  if (Status s = CheckKey(root, path); !s.IsOk()) return s;
  const std::string full = JoinPath(kClassesKey, path);
  std::map<std::string, std::string, NoCaseLess> merged;  // the user's spelling first
  for (const RegTree* tree : {&User(), &Machine()})
    if (const RegKey* key = tree->FindKey(full))
      for (const auto& entry : key->SubKeys()) merged.emplace(entry.first, entry.second->Name());
  names->clear();
  for (auto& entry : merged) names->push_back(std::move(entry.second));
  return {};
}

Status RegSnapshot::EnumValues(RegRoot root, std::string_view path,
                               std::vector<RegNamedValue>* values) const {
  switch (root) {
    case RegRoot::kLocalMachine:
      return Machine().EnumValues(path, values);
    case RegRoot::kCurrentUser:
      return User().EnumValues(path, values);
    case RegRoot::kClassesRoot:
      break;
  }
  if (Status s = CheckKey(root, path); !s.IsOk()) return s;
  const std::string full = JoinPath(kClassesKey, path);
  std::map<std::string, RegValue, NoCaseLess> merged;
  for (const RegTree* tree : {&User(), &Machine()})
    if (const RegKey* key = tree->FindKey(full))
      for (const auto& [name, value] : key->Values()) merged.emplace(name, value);
  values->clear();
  for (auto& [name, value] : merged) values->push_back({name, std::move(value)});
  return {};
}

Status Registry::Load(RegScope scope, RegTree* out) const {
  return Guarded([&] {
    LoadedFile file;
    return LoadTree(PathOf(scope), out, &file);
  });
}

Status Registry::Load(RegSnapshot* out) const {
  return Guarded([&] {
    if (Status s = LoadShared(m_paths.machine, &out->m_machine); !s.IsOk()) return s;
    return LoadShared(m_paths.user, &out->m_user);
  });
}

Status Registry::LoadFor(RegRoot root, RegSnapshot* snapshot) const {
  switch (root) {
    case RegRoot::kLocalMachine:
      return Guarded([&] { return LoadShared(m_paths.machine, &snapshot->m_machine); });
    case RegRoot::kCurrentUser:
      return Guarded([&] { return LoadShared(m_paths.user, &snapshot->m_user); });
    case RegRoot::kClassesRoot:
      break;
  }
  return Load(snapshot);
}

Status Registry::QueryValue(RegRoot root, std::string_view path, std::string_view name, RegValue* out) const {
  return Guarded([&] {
    RegSnapshot snapshot;
    if (Status s = LoadFor(root, &snapshot); !s.IsOk()) return s;
    return snapshot.QueryValue(root, path, name, out);
  });
}

Status Registry::CheckKey(RegRoot root, std::string_view path) const {
  return Guarded([&] {
    RegSnapshot snapshot;
    if (Status s = LoadFor(root, &snapshot); !s.IsOk()) return s;
    return snapshot.CheckKey(root, path);
  });
}

Status Registry::EnumSubKeys(RegRoot root, std::string_view path, std::vector<std::string>* names) const {
  return Guarded([&] {
    RegSnapshot snapshot;
    if (Status s = LoadFor(root, &snapshot); !s.IsOk()) return s;
    return snapshot.EnumSubKeys(root, path, names);
  });
}

Status Registry::EnumValues(RegRoot root, std::string_view path, std::vector<RegNamedValue>* values) const {
  return Guarded([&] {
    RegSnapshot snapshot;
    if (Status s = LoadFor(root, &snapshot); !s.IsOk()) return s;
    return snapshot.EnumValues(root, path, values);
  });
}

Status Registry::CreateKey(RegRoot root, std::string_view path) {
  return Update(WriteScopeOf(root),
                [&](RegTree& tree) { return tree.CreateKey(JoinPath(PrefixOf(root), path)); });
}

Status Registry::SetValue(RegRoot root, std::string_view path, std::string_view name, const RegValue& value) {
  return Update(WriteScopeOf(root),
                [&](RegTree& tree) { return tree.SetValue(JoinPath(PrefixOf(root), path), name, value); });
}

Status Registry::DeleteValue(RegRoot root, std::string_view path, std::string_view name) {
  return Update(WriteScopeOf(root),
                [&](RegTree& tree) { return tree.DeleteValue(JoinPath(PrefixOf(root), path), name); });
}

Status Registry::DeleteTree(RegRoot root, std::string_view path) {
  return Update(WriteScopeOf(root),
                [&](RegTree& tree) { return tree.DeleteTree(JoinPath(PrefixOf(root), path)); });
}

Status Registry::Update(RegScope scope, const std::function<Status(RegTree&)>& edit) {
  return Guarded([&]() -> Status {
    const std::string& path = PathOf(scope);
    if (path.empty())
      return {Error::kPathNotFound,
              "the per-user registry has no location: neither HOME nor XDG_CONFIG_HOME is set"};
    const bool machine = scope == RegScope::kMachine;
    if (Status s = MakeFolders(FolderOf(path), machine ? kMachineFolderMode : kUserFolderMode); !s.IsOk())
      return s;

    const std::string lockPath = path + ".lock";
    int error = 0;
    const int lock = Writes().OpenListed([&] {
      const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY,
                          machine ? kMachineFileMode : kUserFileMode);
      error = errno;
      return fd;
    });
    if (lock < 0) return IoFailure(Error::kCantWrite, "cannot open registry lock file", lockPath, error);
    struct Unlocker {
      int fd;
      ~Unlocker() { Writes().CloseListed(fd); }  // closing drops the flock
    } unlocker{lock};
    while (flock(lock, LOCK_EX) != 0)
      if (errno != EINTR)
        return IoFailure(Error::kLockFailed, "cannot lock registry lock file", lockPath, errno);

    // Whatever happens, a read of this thread after the write reads the file again.
    ForgetRead(path);
    RegTree tree;
    LoadedFile file;
    if (Status s = LoadTree(path, &tree, &file); !s.IsOk()) return s;
    if (Status s = edit(tree); !s.IsOk()) return s;
    if (!file.exists && tree.Root().IsEmpty()) return {};
    const std::string text = tree.Serialize();
    if (file.exists && text == file.text) return {};
    if (text.size() > kMaxStoreBytes)
      return {Error::kCantWrite, "cannot write registry file " + Quoted(path) + ": it would grow past 8 MiB"};
    return ReplaceFile(path, text, file.exists ? file.mode : (machine ? kMachineFileMode : kUserFileMode));
  });
}

}  // namespace os
