// File paths: joining, absolute and relative paths, extensions, the current
// folder. Paths are '/'-separated byte strings; nothing here touches the file
// system except CurrentDirectory, PathExists and SameFile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

// Longest path these functions produce (the system's PATH_MAX).
inline constexpr size_t kMaxPath = 4096;

// True for a path that does not start at the root ("" is relative).
bool IsRelativePath(std::string_view path) noexcept;
// True for a bare file name: no folder separator at all.
bool IsFileSpec(std::string_view path) noexcept;

// The extension: the last '.' of the file-name part and what follows it
// ("run7.txt" gives ".txt", "a.b/c" gives ""), or "" when there is none.
std::string_view PathExtension(std::string_view path) noexcept;
// Appends ext (with its dot) only when the path has no extension at all.
std::string AddExtension(std::string_view path, std::string_view ext);

// The file-name part (after the last '/') and the folder part (before it;
// "" for a bare name, "/" for a file in the root).
std::string_view FileNamePart(std::string_view path) noexcept;
std::string_view FolderPart(std::string_view path) noexcept;

// Joins folder and name: an absolute name stands alone, an empty folder gives
// the name. The result is normalised lexically ("a//b/./c/../d" is "a/b/d";
// ".." at the root stays at the root). "" when the result would be longer
// than kMaxPath or both parts are empty.
std::string CombinePath(std::string_view folder, std::string_view name);

// The process's current folder; "" when it cannot be read.
std::string CurrentDirectory();
// The path made absolute against the current folder, normalised; "" on failure.
std::string AbsolutePath(std::string_view path);

// True when a file or folder exists at path.
bool PathExists(const std::string& path) noexcept;

// True when a and b name one file: both exist and, symbolic links followed,
// are the same device and inode ("lib/x.so" and "lib/x.so.1" that links to
// it); when either does not exist, when the two strings are equal.
bool SameFile(const std::string& a, const std::string& b) noexcept;

// Reads an open file to its end into *text, expecting sizeHint bytes (its
// size from fstat) and holding no more than maxBytes + 1: a file that grew
// past maxBytes after fstat stops the read there, and text->size() > maxBytes
// tells the caller it is too large. The buffer grows with what the file
// holds, never to the cap ahead of it. Returns 0, or the errno of a failed
// read. May throw std::bad_alloc.
int ReadBounded(int fd, std::size_t sizeHint, std::size_t maxBytes, std::string* text);

}  // namespace os
