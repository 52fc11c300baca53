// Not a double: damaged copies of a real shared library, the ways a file
// stops being one the loader can take (cut short at a chosen place, built
// for another class or machine, no ELF file at all), with where its program
// headers and load segments lie, read here on their own from the file, so
// that a test can say the exact offsets a refusal names.
#pragma once

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orxtest {

struct ElfLayout {
  uint64_t programHeadersFrom = 0, programHeadersTo = 0;
  struct Load {
    uint64_t from, to;  // its bytes in the file
  };
  std::vector<Load> loads;
};

// The layout of an ELF file of this process's class; empty when it cannot be read.
inline ElfLayout ElfLayoutOf(const std::string& path) {
  ElfLayout layout;
  std::ifstream in(path, std::ios::binary);
  ElfW(Ehdr) header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return layout;
  layout.programHeadersFrom = header.e_phoff;
  layout.programHeadersTo = header.e_phoff + uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return {};
    if (segment.p_type == PT_LOAD)
      layout.loads.push_back({segment.p_offset, segment.p_offset + segment.p_filesz});
  }
  return layout;
}

// Overwrites the bytes at offset of the file at path.
inline void PatchFile(const std::string& path, uint64_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A damage done to a copy of a library, and the words of its refusal after
// "PATH: " (the form of the loader's texts), for the layout of the original.
struct ElfDamage {
  const char* what;
  void (*spoil)(const std::string& path, const ElfLayout& original);
  std::string (*says)(const ElfLayout& original);
};

// The file's length cut to bytes.
inline void CutTo(const std::string& path, uint64_t bytes) {
  std::filesystem::resize_file(path, bytes);
}

// Where a copy is cut inside a load segment: at byte 100,000, as the
// report's copy of the library was, when a load segment holds that byte;
// else (a smaller module) at the page where its last load segment starts,
// which then lies wholly past the end.
inline uint64_t LoadCut(const ElfLayout& layout) {
  constexpr uint64_t kReported = 100000;
  for (const ElfLayout::Load& load : layout.loads)
    if (load.from <= kReported && kReported < load.to) return kReported;
  return layout.loads.empty() ? 0 : layout.loads.back().from / 4096 * 4096;
}

// The refusal of a copy cut at cut: the first load segment (1-based) that
// ends past it.
inline std::string LoadCutText(const ElfLayout& original, uint64_t cut) {
  for (size_t i = 0; i < original.loads.size(); ++i)
    if (original.loads[i].to > cut)
      return "file too short: its load segment " + std::to_string(i + 1) + " (bytes " +
             std::to_string(original.loads[i].from) + " to " + std::to_string(original.loads[i].to) +
             ") ends past the file's end (" + std::to_string(cut) + " bytes)";
  return "(no load segment ends past byte " + std::to_string(cut) + ")";
}

inline const std::vector<ElfDamage>& ElfDamages() {
  static const std::vector<ElfDamage> damages = {
      {"cut below the ELF header", [](const std::string& path, const ElfLayout&) { CutTo(path, 16); },
       [](const ElfLayout&) { return std::string("file too short"); }},
      {"cut inside the program headers",
       [](const std::string& path, const ElfLayout& l) { CutTo(path, l.programHeadersFrom + 8); },
       [](const ElfLayout& l) {
         return "file too short: its program headers (bytes " + std::to_string(l.programHeadersFrom) +
                " to " + std::to_string(l.programHeadersTo) + ") end past the file's end (" +
                std::to_string(l.programHeadersFrom + 8) + " bytes)";
       }},
      {"cut inside a load segment",
       [](const std::string& path, const ElfLayout& l) { CutTo(path, LoadCut(l)); },
       [](const ElfLayout& l) { return LoadCutText(l, LoadCut(l)); }},
      {"32-bit class",
       [](const std::string& path, const ElfLayout&) {
         PatchFile(path, EI_CLASS, std::string(1, ELFCLASS32));
       },
       [](const ElfLayout&) { return std::string("wrong ELF class: ELFCLASS32"); }},
      {"another machine",
       [](const std::string& path, const ElfLayout&) {
         // e_machine, little-endian: 0x00B7, 64-bit ARM.
         PatchFile(path, offsetof(ElfW(Ehdr), e_machine), std::string("\xB7\x00", 2));
       },
       [](const ElfLayout&) {
         return "ELF file built for machine 183, not this one (" + std::to_string(EM_X86_64) + ")";
       }},
      {"no ELF file",
       [](const std::string& path, const ElfLayout&) { std::ofstream(path) << std::string(4096, 'x'); },
       [](const ElfLayout&) { return std::string("invalid ELF header"); }},
  };
  return damages;
}

// Damages that leave a copy its full size, its headers and load segments
// whole, so that the check made before loading passes it, and that crash
// the loader all the same (it dies of SIGSEGV): a damaged library of full
// size crashes whatever loads it.
struct FullSizeElfDamage {
  const char* what;
  void (*spoil)(const std::string& path);
};

// The whole file at path, read in one piece (a sanitized library is over
// 100 MB, which a character iterator reads for seconds); empty when it
// cannot be read.
inline std::string FileBytes(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::string bytes(size, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The file offset of the dynamic entry of the first tag, or of the dynamic
// section itself (tag DT_NULL: its end), with the section's size; 0 when
// the file has none.
struct DynamicPlace {
  uint64_t entry = 0, sectionFrom = 0, sectionBytes = 0;
  ElfW(Addr) value = 0;
  std::vector<ElfW(Phdr)> loads;
};
inline DynamicPlace FindDynamic(const std::string& bytes, ElfW(Sxword) tag) {
  DynamicPlace place;
  ElfW(Ehdr) header{};
  if (bytes.size() < sizeof header) return place;
  std::memcpy(&header, bytes.data(), sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD) place.loads.push_back(segment);
    if (segment.p_type == PT_DYNAMIC)
      place.sectionFrom = segment.p_offset, place.sectionBytes = segment.p_filesz;
  }
  for (uint64_t at = place.sectionFrom; place.sectionFrom != 0 && at + sizeof(ElfW(Dyn)) <= bytes.size();
       at += sizeof(ElfW(Dyn))) {
    ElfW(Dyn) entry{};
    std::memcpy(&entry, bytes.data() + at, sizeof entry);
    if (entry.d_tag == tag) {
      place.entry = at;
      place.value = entry.d_un.d_ptr;
      break;
    }
    if (entry.d_tag == DT_NULL) break;
  }
  return place;
}

// The file offset of a virtual address of the module; 0 when no load segment holds it.
inline uint64_t FileOffsetOf(const DynamicPlace& place, ElfW(Addr) address) {
  for (const ElfW(Phdr) & load : place.loads)
    if (load.p_vaddr <= address && address < load.p_vaddr + load.p_filesz)
      return address - load.p_vaddr + load.p_offset;
  return 0;
}

// An address far outside any module's mapping.
inline std::string FarAddress() {
  const ElfW(Addr) far = ElfW(Addr){0x7e0000000000};
  return std::string(reinterpret_cast<const char*>(&far), sizeof far);
}

inline const std::vector<FullSizeElfDamage>& FullSizeElfDamages() {
  static const std::vector<FullSizeElfDamage> damages = {
      {"a dynamic entry's address far outside the module",
       [](const std::string& path) {
         const DynamicPlace strtab = FindDynamic(FileBytes(path), DT_STRTAB);
         PatchFile(path, strtab.entry + offsetof(ElfW(Dyn), d_un), FarAddress());
       }},
      {"the dynamic section zeroed",
       [](const std::string& path) {
         const DynamicPlace dynamic = FindDynamic(FileBytes(path), DT_NULL);
         PatchFile(path, dynamic.sectionFrom, std::string(dynamic.sectionBytes, '\0'));
       }},
      {"a relocation that writes far outside the module",
       [](const std::string& path) {
         const DynamicPlace rela = FindDynamic(FileBytes(path), DT_RELA);
         PatchFile(path, FileOffsetOf(rela, rela.value) + offsetof(ElfW(Rela), r_offset), FarAddress());
       }},
  };
  return damages;
}

}  // namespace orxtest
