// The application data folder and file replacement with UTF-16 paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/win32/win32_parts.hpp"
#include "platform/win32/win32_text.hpp"

namespace pelmar {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring user_name() {
  wchar_t name[256];
  DWORD size = 256;
  return GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
}

TEST(Win32AppData, FolderIsTheUsersRoamingFolderWithTheIdentifier) {
  const auto dir = roaming_app_data_dir("com.pelmar.print");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->filename(), fs::path(L"com.pelmar.print"));
  EXPECT_EQ(dir->parent_path().filename(), fs::path(L"Roaming"));
  // The profile folder carries the user's name, accents and all.
  const std::wstring user = user_name();
  ASSERT_FALSE(user.empty());
  EXPECT_NE(dir->wstring().find(L"\\" + user + L"\\"), std::wstring::npos) << win32::from_wide(dir->wstring());
  // scripts/test-windows names the user; the environment is read wide, as
  // the narrow one is in the ANSI code page.
  if (const wchar_t* expected = _wgetenv(L"PELMAR_WIN_USER")) {
    EXPECT_EQ(user, expected);
  }
}

TEST(Win32AppData, FilesAreReplacedWholeUnderAnAccentedFolder) {
  const auto dir = roaming_app_data_dir("com.pelmar.print");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path folder = *dir / fs::path(L"Configuração Ñandú \u00E9\u0301");
  fs::create_directories(folder);
  const fs::path file = folder / L"sessão.json";
  ASSERT_TRUE(win32_files().write_file_replacing(file, "first"));
  ASSERT_TRUE(win32_files().write_file_replacing(file, "{\"token\":\"é\"}"));
  EXPECT_EQ(read_all(file), "{\"token\":\"é\"}");
  // Nothing but the file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1);
  fs::remove_all(folder);
}

TEST(Win32AppData, ReplacingIntoAMissingFolderGivesTheFileSystemErrorText) {
  const auto dir = roaming_app_data_dir("com.pelmar.print");
  ASSERT_TRUE(dir) << dir.error();
  const auto written = win32_files().write_file_replacing(*dir / L"não-existe" / L"printer.json", "{}");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().ends_with(" (os error 3)")) << written.error();  // ERROR_PATH_NOT_FOUND
  EXPECT_GT(written.error().size(), std::string(" (os error 3)").size());
}

}  // namespace
}  // namespace pelmar
