// A look at a shared library's file before the loader maps it. The loader
// maps each load segment of the file as the program headers describe it;
// of a file cut short (a copy that stopped, a full disk) it maps pages past
// the file's end, and the process dies of SIGBUS on the first touch. Asking
// here first turns that into a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

// The bytes of a file, read at an offset.
class ElfBytes {
 public:
  virtual ~ElfBytes() = default;
  virtual uint64_t Size() const noexcept = 0;
  // Reads count bytes at offset into out; false when they cannot all be read.
  virtual bool ReadAt(uint64_t offset, void* out, size_t count) const noexcept = 0;
};

// Why the loader cannot take the file: "" when it is an ELF file of this
// process's class, byte order and machine whose program headers and load
// segments lie within it (a segment may end at the file's last byte);
// otherwise what is wrong, in the loader's words
// where it has them ("file too short", "invalid ELF header", "wrong ELF
// class: ELFCLASS32"), with the offsets that show it. A load segment is
// numbered among the load segments, from 1 ("its load segment 2"); a program
// header among all of them, from 1.
std::string ElfLoadProblem(const ElfBytes& file);

// The same for the file at path, as "PATH: what is wrong" (the form of the
// loader's own texts), or "" when nothing is. A path that cannot be opened
// is left to the loader to report: "". A file that is no regular file (a
// FIFO, whose open the loader would wait in for good) is refused: "PATH:
// not a regular file but a FIFO". Neither the check nor its open waits.
//
// The check is of the file's structure only: a file of full size damaged
// inside (zeroed blocks, flipped bits, corrupted dynamic entries) may pass
// it and still crash the loader, as any damaged library would.
std::string ElfLoadProblem(const std::string& path);

}  // namespace os
