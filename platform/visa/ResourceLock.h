// VISA resource locks between sessions, in this process and in others, kept
// in a lock file per resource with open-file-description locks (F_OFD_SETLK).
//
// The file is named by a hash of the canonical resource name, never by the
// raw string, in the lock folder: $ORX_VISA_LOCK_DIR when set (tests), else
// $XDG_RUNTIME_DIR/tvorx4n-visa, else /tmp/tvorx4n-visa-<uid>. A folder the
// library creates is private to the user (0700) and must be owned by them.
//
// Byte 0 of the file is the resource: an exclusive lock holds it for
// writing, a shared lock for reading. Byte 1 guards the shared key, which is
// stored from offset 16: a shared lock with another key waits until the
// holders of the first key are gone. A lock dies with the session that holds
// it, or with its process: the session's end releases it on the description
// before closing it, so no copy of the descriptor that a forked child holds
// keeps it.
//
// Sessions of one process that hold no lock share one open description of
// the file (its mapping and its lock test), kept from their first open and
// checked at each open to still be the file at the path; a session opens a
// description of its own at its first lock, as its locks belong to it.
//
// fork(): a child would share its parent's open descriptions, and with them
// the parent's locks, which would then outlive the parent. The descriptions
// are os::OwnedFds: the child lets go of its copies at the fork (or, made
// without fork handlers, at its first call); their mapped pages, which would
// hold them too, are never a child's. A ResourceLock that a child
// inherited (another process's, by os::ThisProcess()) holds nothing there:
// it reports no lock, does not count itself out of the holders when it
// goes, and never releases or changes a lock of its parent. Its first use
// in the child, a lock test included, opens a description of the child's
// own and keeps it; when it cannot be opened the child cannot tell its
// parent's locks from none, and every use fails with the reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/Fork.h"
#include "platform/os/HotPath.h"
#include "platform/visa/Transport.h"
#include "platform/visa/VisaStatus.h"

namespace visa {

class ResourceLock {
 public:
  struct File;  // an open description of the lock file

  ~ResourceLock();
  ResourceLock(const ResourceLock&) = delete;
  ResourceLock& operator=(const ResourceLock&) = delete;

  // Opens (creating) the lock file of the resource, or reuses this
  // process's description of it; null with a reason when the folder or file
  // cannot be used safely.
  static std::unique_ptr<ResourceLock> Open(std::string_view canonicalName, std::string& detail);
  // The lock folder as chosen above (not created).
  static std::string Directory();
  // "<16 hex digits>.lock".
  static std::string FileName(std::string_view canonicalName);

  // Takes an exclusive or shared lock, waiting until the deadline. A shared
  // lock with an empty key gets a new key; accessKey receives the key (empty
  // for an exclusive lock). A session may nest its locks.
  [[nodiscard]] Status Lock(bool exclusive, const Deadline& deadline, std::string_view requestedKey,
                            std::string& accessKey);
  // Releases one lock: the exclusive one first.
  [[nodiscard]] Status Unlock();
  // True when another session holds a lock that keeps this one out.
  ORX_HOT_PATH bool Excluded();
  // kSuccess when this session may move data, kErrorResourceLocked when
  // another session's lock keeps it out, kErrorSystem (reason in Detail())
  // when a child of fork() cannot open the lock file to look.
  ORX_HOT_PATH [[nodiscard]] Status Access();
  // 0 (no lock), 1 (exclusive) or 2 (shared): what this session holds.
  uint32_t State() const {
    if (Inherited()) return 0u;
    return m_exclusive > 0 ? 1u : (m_shared > 0 ? 2u : 0u);
  }
  const std::string& Detail() const { return m_detail; }

 private:
  ResourceLock(std::shared_ptr<const File> file, std::string path)
      : m_file(std::move(file)), m_path(std::move(path)) {}
  static std::shared_ptr<const File> OpenFile(const std::string& path, std::string& detail);
  [[nodiscard]] bool OwnFile();
  [[nodiscard]] Status TakeLock(bool exclusive, const Deadline& deadline, std::string_view requestedKey,
                                std::string& accessKey);
  [[nodiscard]] Status ReleaseLock();
  uint32_t* HolderCount() const;
  void CountHolder(int delta) const;
  bool TryByte(short type, off_t byte) const;
  bool OtherHolders() const;
  std::string StoredKey() const;
  void StoreKey(std::string_view key) const;

  int Fd() const;
  // Another process's: made before the fork that made this one (see above).
  bool Inherited() const { return m_owner != os::ThisProcess(); }
  // Lets go of what the parent holds, for a lock file description of this
  // process's own; false (reason in m_detail, the lock still inherited) when
  // that cannot be opened.
  [[nodiscard]] bool Disown();

  std::shared_ptr<const File> m_file;  // the process's shared one until the first lock
  bool m_ownFile = false;
  std::string m_path;
  uint32_t m_exclusive = 0;
  uint32_t m_shared = 0;
  std::string m_key;
  std::string m_detail;
  os::ProcessKey m_owner = os::ThisProcess();
};

}  // namespace visa
