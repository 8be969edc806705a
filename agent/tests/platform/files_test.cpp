#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/platform.hpp"
#include "temp_dir.hpp"

namespace pelmar {
namespace {
namespace fs = std::filesystem;

FileSystem& files() { return *make_platform().files; }

TEST(Files, WriteReplacesWholeContentAndLeavesNoTemporary) {
  TempDir dir;
  fs::path file = dir.path() / "a" / "b" / "x.json";
  ASSERT_TRUE(files().create_parent_dirs(file));
  ASSERT_TRUE(files().write_file_replacing(file, "first, longer content"));
  ASSERT_TRUE(files().write_file_replacing(file, "second"));
  EXPECT_EQ(read_utf8_file(files(), file), "second");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, ReadRefusesMissingFolderAndInvalidUtf8) {
  TempDir dir;
  EXPECT_FALSE(read_utf8_file(files(), dir.path() / "none").has_value());
  EXPECT_FALSE(read_utf8_file(files(), dir.path()).has_value());
  std::ofstream(dir.path() / "bad", std::ios::binary) << "ok\xff";
  EXPECT_FALSE(read_utf8_file(files(), dir.path() / "bad").has_value());
}

TEST(Files, ErrorsCarryTheSystemTextAndNumber) {
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  // A file where a folder must be.
  auto st = files().create_parent_dirs(dir.path() / "plain" / "sub" / "f.json");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("(os error "), std::string::npos);
  auto w = files().write_file_replacing(dir.path() / "missing" / "f.json", "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "No such file or directory (os error 2)");
}

TEST(Files, RemoveIsQuietWithoutFileAndNeverRemovesAFolder) {
  TempDir dir;
  EXPECT_TRUE(files().remove_file_if_present(dir.path() / "none"));
  fs::create_directory(dir.path() / "empty");
  EXPECT_EQ(files().remove_file_if_present(dir.path() / "empty").error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(dir.path() / "empty"));
  std::ofstream(dir.path() / "f") << "x";
  EXPECT_TRUE(files().remove_file_if_present(dir.path() / "f"));
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
}

}  // namespace
}  // namespace pelmar
