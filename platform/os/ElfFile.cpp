/*
 * Checks a shared library's file before the loader maps it. The ELF header must match this build's
 * class, byte order and machine, and the program header table and every load segment's file bytes
 * must lie within the file's size. FileBytes reads through pread on a descriptor it borrows. The
 * path overload opens the file without blocking, refuses anything that is not a regular file, runs
 * the structural check and puts the path before any problem found.
 */
#include "platform/os/ElfFile.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace os {
namespace {

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

#if __ELF_NATIVE_CLASS == 64
// The class, byte order and machine of this build, which a library must share to be loaded into
// this process.
constexpr unsigned char kClass = ELFCLASS64;
#else
constexpr unsigned char kClass = ELFCLASS32;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
constexpr const char* kByteOrderText = "little-endian";
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
constexpr const char* kByteOrderText = "big-endian";
#endif

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kMachine = EM_RISCV;
#else
constexpr uint16_t kMachine = EM_NONE;  // not checked
#endif

// A byte range as text: Bytes(64, 120) gives "bytes 64 to 120".
std::string Bytes(uint64_t from, uint64_t to) {
  return "bytes " + std::to_string(from) + " to " + std::to_string(to);
}

// " past the file's end (N bytes)"
std::string PastTheEnd(uint64_t size) {
  return " past the file's end (" + std::to_string(size) + " bytes)";
}

// "a FIFO", "a directory", ... of a file that is no regular file.
std::string FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of type " + std::to_string(mode & S_IFMT);
}

class FileBytes final : public ElfBytes {
 public:
  // The descriptor is only used, never closed, here; size is fixed when the object is made.
  FileBytes(int fd, uint64_t size) noexcept : m_fd(fd), m_size(size) {}
  uint64_t Size() const noexcept override { return m_size; }
  bool ReadAt(uint64_t offset, void* out, size_t count) const noexcept override {
    auto* to = static_cast<unsigned char*>(out);
    while (count > 0) {
      // An offset past INT64_MAX is refused rather than cast to a negative off_t.
      if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
      const ssize_t n = ::pread(m_fd, to, count, static_cast<off_t>(offset));
      // An interrupted read is retried. A return of 0 (end of file) or any other error gives
      // false, so a range reaching past the file's end cannot be read.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      to += n;
      offset += static_cast<uint64_t>(n);
      count -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int m_fd;
  uint64_t m_size;
};

}  // namespace

std::string ElfLoadProblem(const ElfBytes& file) {
  const uint64_t size = file.Size();
  Header header;
  // The loader's words for a file that holds less than an ELF header.
  if (size < sizeof header) return "file too short";
  if (!file.ReadAt(0, &header, sizeof header)) return "file too short: its ELF header cannot be read";
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "invalid ELF header";
  if (header.e_ident[EI_CLASS] != kClass) {
    const unsigned char c = header.e_ident[EI_CLASS];
    // Names the class found: a 32-bit library in a 64-bit process gives "wrong ELF class:
    // ELFCLASS32".
    return "wrong ELF class: " + (c == ELFCLASS32   ? std::string("ELFCLASS32")
                                  : c == ELFCLASS64 ? std::string("ELFCLASS64")
                                                    : "class " + std::to_string(c));
  }
  if (header.e_ident[EI_DATA] != kByteOrder)
    return std::string("ELF file data encoding not ") + kByteOrderText;
  if (kMachine != EM_NONE && header.e_machine != kMachine)
    return "ELF file built for machine " + std::to_string(header.e_machine) + ", not this one (" +
           std::to_string(kMachine) + ")";
  if (header.e_phnum == 0) return "ELF file without program headers";
  // The entries are read straight into ProgramHeader, so their size must be exactly this build's.
  if (header.e_phentsize != sizeof(ProgramHeader)) return "ELF file's phentsize not the expected size";

  // e_phnum is 16 bits: the table is at most 65535 entries, read one at a time.
  const uint64_t tableBytes = uint64_t{header.e_phnum} * sizeof(ProgramHeader);
  // Tested as e_phoff > size, then tableBytes > size - e_phoff, so nothing overflows. With size
  // 1000, e_phoff 960 and two 56-byte entries, 112 > 40 fails.
  if (header.e_phoff > size || tableBytes > size - header.e_phoff)
    return "file too short: its program headers (" + Bytes(header.e_phoff, header.e_phoff + tableBytes) +
           ") end" + PastTheEnd(size);
  unsigned loads = 0;
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    ProgramHeader segment;
    if (!file.ReadAt(header.e_phoff + uint64_t{i} * sizeof segment, &segment, sizeof segment))
      return "file too short: its program header " + std::to_string(i + 1) + " cannot be read";
    if (segment.p_type != PT_LOAD) continue;
    // Only PT_LOAD entries are counted, so the number in the text is the segment's place among the
    // load segments.
    ++loads;
    const uint64_t offset = segment.p_offset, bytes = segment.p_filesz;
    // A segment may end exactly at the file's end: offset 900 with 100 bytes in a 1000-byte file
    // passes.
    if (offset > size || bytes > size - offset) {
      // Written as offset + bytes only where that cannot wrap.
      const std::string range = bytes <= UINT64_MAX - offset
                                    ? Bytes(offset, offset + bytes)
                                    : std::to_string(bytes) + " bytes from byte " + std::to_string(offset);
      return "file too short: its load segment " + std::to_string(loads) + " (" + range + ") ends" +
             PastTheEnd(size);
    }
  }
  if (loads == 0) return "ELF file without load segments";
  return {};
}

std::string ElfLoadProblem(const std::string& path) {
  // Non-blocking, so that a FIFO in its place does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string problem;
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    problem = std::string("its status cannot be read: ") + std::strerror(errno);
  else if (!S_ISREG(info.st_mode))
    // The loader's own open would wait for a FIFO's writer for good.
    problem = "not a regular file but " + FileKind(info.st_mode);
  else
    problem = ElfLoadProblem(FileBytes(fd, static_cast<uint64_t>(info.st_size)));
  ::close(fd);
  // Only a non-empty problem gets the path in front of it.
  return problem.empty() ? problem : path + ": " + problem;
}

}  // namespace os
