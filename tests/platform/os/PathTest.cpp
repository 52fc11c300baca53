#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/Path.h"

namespace {

TEST(Path, CombineJoinsAndNormalises) {
  const struct {
    const char* folder;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/home/user", "run7.xml", "/home/user/run7.xml"},
      {"/home/user/", "run7.xml", "/home/user/run7.xml"},
      {"/home/user", "traces/run7.xml", "/home/user/traces/run7.xml"},
      {"/home/user", "/abs/run7.xml", "/abs/run7.xml"},
      {"", "run7.xml", "run7.xml"},
      {"/a//b/./c", "../d", "/a/b/d"},
      {"/", "../../x", "/x"},
      {"rel", "../../x", "../x"},
      {"/ivi/Components", "Torvane", "/ivi/Components/Torvane"},
      {"", "", ""},
      {"/a/b", "..", "/a"},
      {".", ".", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    EXPECT_EQ(os::CombinePath(c.folder, c.name), c.expected);
  }
  EXPECT_EQ(os::CombinePath("/", std::string(os::kMaxPath, 'x')), "");  // too long
}

TEST(Path, ExtensionsAsTheFileNamePartHasThem) {
  const struct {
    const char* path;
    const char* extension;
    const char* withXslt;
  } cases[] = {
      {"run7", "", "run7.xslt"},
      {"run7.txt", ".txt", "run7.txt"},
      {"run7.XML", ".XML", "run7.XML"},
      {"mystyle.xsl", ".xsl", "mystyle.xsl"},
      {"/dir.d/name", "", "/dir.d/name.xslt"},
      {"a.b.c", ".c", "a.b.c"},
      {".hidden", ".hidden", ".hidden"},
      {"trailing.", ".", "trailing."},
      {"", "", ".xslt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(os::PathExtension(c.path), c.extension);
    EXPECT_EQ(os::AddExtension(c.path, ".xslt"), c.withXslt);
  }
}

TEST(Path, RelativeFileSpecAndParts) {
  const struct {
    const char* path;
    bool relative;
    bool fileSpec;
    const char* folder;
    const char* file;
  } cases[] = {
      {"trace.xml", true, true, "", "trace.xml"},
      {"sub/trace.xml", true, false, "sub", "trace.xml"},
      {"/tmp/trace.xml", false, false, "/tmp", "trace.xml"},
      {"/trace.xml", false, false, "/", "trace.xml"},
      {"", true, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(os::IsRelativePath(c.path), c.relative);
    EXPECT_EQ(os::IsFileSpec(c.path), c.fileSpec);
    EXPECT_EQ(os::FolderPart(c.path), c.folder);
    EXPECT_EQ(os::FileNamePart(c.path), c.file);
  }
}

TEST(Path, CurrentFolderAndAbsolutePaths) {
  const std::string here = std::filesystem::current_path().string();
  EXPECT_EQ(os::CurrentDirectory(), here);
  EXPECT_EQ(os::AbsolutePath("a/../b.xml"), here + "/b.xml");
  EXPECT_EQ(os::AbsolutePath("/x/./y"), "/x/y");
  EXPECT_TRUE(os::PathExists(here));
  EXPECT_FALSE(os::PathExists(here + "/no such file"));
  EXPECT_FALSE(os::PathExists(""));
}

// A file read whole holds a buffer as large as the file, not as the cap: a
// 1 KB store read under a 4 MiB cap must not cost 4 MiB. The size from fstat
// is a hint only; the file may have grown or shrunk since, and a file that
// grew past the cap is read only to one byte past it.
TEST(Path, ReadBoundedReadsWhatTheFileHoldsUpToOnePastTheCap) {
  const std::string path = ::testing::TempDir() + "read_bounded.txt";
  constexpr size_t kMiB = size_t{1} << 20;
  const struct {
    const char* what;
    size_t fileBytes;
    size_t sizeHint;
    size_t maxBytes;
    size_t expected;  // bytes read; maxBytes + 1 for a file past the cap
  } cases[] = {
      {"a small file under a large cap", 1000, 1000, 4 * kMiB, 1000},
      {"an empty file", 0, 0, 4 * kMiB, 0},
      {"grown since fstat", 10000, 100, 4 * kMiB, 10000},
      {"shrunk since fstat", 1000, 5000, 4 * kMiB, 1000},
      {"exactly the cap", 4096, 4096, 4096, 4096},
      {"one byte past the cap", 4097, 4097, 4096, 4097},
      {"grown far past the cap since fstat", 100000, 100, 4096, 4097},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content(c.fileBytes, 'x');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text = "left from before";
    const int error = os::ReadBounded(fd, c.sizeHint, c.maxBytes, &text);
    ::close(fd);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(text, content.substr(0, c.expected));
    // The buffer follows the file (or the size expected), never the cap.
    EXPECT_LE(text.capacity(), std::max({2 * c.expected, c.sizeHint, size_t{4096}}) + 1) << text.capacity();
  }
  std::filesystem::remove(path);

  // A read that fails gives its errno and no text.
  const int folder = ::open(::testing::TempDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::string text = "left from before";
  EXPECT_EQ(os::ReadBounded(folder, 4096, 4 * kMiB, &text), EISDIR);
  EXPECT_EQ(text, "");
  ::close(folder);
}

}  // namespace
