// Feeds arbitrary bytes, as a file, to the check made before a module is
// loaded. Besides not crashing, reading only within the file, and allocating
// nothing in proportion to the sizes it declares: a file it passes has every
// load segment within it.
#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/os/ElfFile.h"

namespace {

class Bytes final : public os::ElfBytes {
 public:
  Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint64_t Size() const noexcept override { return m_size; }
  bool ReadAt(uint64_t offset, void* out, size_t count) const noexcept override {
    if (offset > m_size || count > m_size - offset) return false;
    std::memcpy(out, m_data + offset, count);
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes file(data, size);
  if (!os::ElfLoadProblem(file).empty()) return 0;
  ElfW(Ehdr) header;
  std::memcpy(&header, data, sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    std::memcpy(&segment, data + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
      __builtin_trap();
  }
  return 0;
}
