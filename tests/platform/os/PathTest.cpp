#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace
