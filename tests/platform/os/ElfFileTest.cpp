// The look at a module's file before the loader maps it: the edges of a
// load segment against the file's end, how a refusal numbers the segment,
// and a file in the module's place that is no regular file.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/ElfFile.h"
#include "support/ForkedChild.h"

namespace {

// An ELF file of this process's kind in memory: its header, its program
// headers right after it, and zeros up to its size.
class MemoryElf final : public os::ElfBytes {
 public:
  struct Segment {
    uint32_t type;
    uint64_t offset, bytes;
  };
  MemoryElf(const std::vector<Segment>& segments, uint64_t size) : m_bytes(size, '\0') {
    ElfW(Ehdr) header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    header.e_machine = NativeMachine();
    header.e_phoff = sizeof header;
    header.e_phentsize = sizeof(ElfW(Phdr));
    header.e_phnum = static_cast<uint16_t>(segments.size());
    Put(0, &header, sizeof header);
    for (size_t i = 0; i < segments.size(); ++i) {
      ElfW(Phdr) program{};
      program.p_type = segments[i].type;
      program.p_offset = segments[i].offset;
      program.p_filesz = segments[i].bytes;
      program.p_memsz = segments[i].bytes;
      Put(sizeof header + i * sizeof program, &program, sizeof program);
    }
  }
  uint64_t Size() const noexcept override { return m_bytes.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t count) const noexcept override {
    if (offset > m_bytes.size() || count > m_bytes.size() - offset) return false;
    std::memcpy(out, m_bytes.data() + offset, count);
    return true;
  }

 private:
  static uint16_t NativeMachine() {
#if defined(__x86_64__)
    return EM_X86_64;
#elif defined(__aarch64__)
    return EM_AARCH64;
#elif defined(__i386__)
    return EM_386;
#elif defined(__arm__)
    return EM_ARM;
#elif defined(__riscv)
    return EM_RISCV;
#else
    return EM_NONE;
#endif
  }
  void Put(uint64_t at, const void* data, size_t count) {
    if (at + count <= m_bytes.size()) std::memcpy(m_bytes.data() + at, data, count);
  }
  std::string m_bytes;
};

TEST(ElfFile, ALoadSegmentMayEndAtTheFilesEndAndNoFurther) {
  // Headers: 64 + 4 * 56 = 288 bytes. A program header that is no load
  // segment comes first, and one between the load segments: a refusal
  // numbers the load segment among the load segments.
  constexpr uint64_t kSize = 8192;
  using S = MemoryElf::Segment;
  const struct {
    const char* what;
    S last;  // the second load segment, the fourth program header
    std::string says;
  } cases[] = {
      {"ends at the file's last byte", {PT_LOAD, 4096, kSize - 4096}, ""},
      {"ends one byte past the file's end",
       {PT_LOAD, 4096, kSize - 4096 + 1},
       "file too short: its load segment 2 (bytes 4096 to 8193) ends past the file's end (8192 bytes)"},
      {"starts at the file's end, empty", {PT_LOAD, kSize, 0}, ""},
      {"starts one byte past the file's end, empty",
       {PT_LOAD, kSize + 1, 0},
       "file too short: its load segment 2 (bytes 8193 to 8193) ends past the file's end (8192 bytes)"},
      {"wraps past the end of the offsets",
       {PT_LOAD, 4096, UINT64_MAX - 100},
       "file too short: its load segment 2 (18446744073709551515 bytes from byte 4096) ends past the "
       "file's end (8192 bytes)"},
      {"no load segment past the end: a note", {PT_NOTE, 4096, kSize}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MemoryElf file({{PT_PHDR, 64, 224}, {PT_LOAD, 0, 4096}, {PT_DYNAMIC, 1024, 256}, c.last}, kSize);
    EXPECT_EQ(os::ElfLoadProblem(file), c.says);
  }
}

// A FIFO in the module's place is refused without waiting for a writer (the
// loader's own open would wait for good). The check runs in a child, bound
// so that a check that waits fails as a hang with its step.
TEST(ElfFile, AFifoInTheModulesPlaceIsRefusedWithoutWaiting) {
  const std::string folder = testing::TempDir() + "elf-file-fifo-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  const std::string fifo = folder + "/libmodule.so";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string path;
    std::string says;
  } cases[] = {
      {"a FIFO", fifo, fifo + ": not a regular file but a FIFO"},
      {"a directory", folder, folder + ": not a regular file but a directory"},
      {"no file: left to the loader", folder + "/missing.so", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(orxtest::RunForkedChild([&](orxtest::ChildSteps& steps) {
                steps.Reach("the check");
                const std::string says = os::ElfLoadProblem(c.path);
                steps.Reach("said: " + says);
                return says == c.says ? 0 : 1;
              }),
              "ended with 0");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
