// The program's Windows resources, linked into this test as into the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32_text.hpp"

namespace pelmar {
namespace {

// Path of the running test executable, which carries the linked resources; GetModuleFileNameW
// returns the character count without the terminator, so the string ends exactly at the path.
std::wstring own_path() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

std::string version_string(const std::vector<char>& block, const wchar_t* name) {
  // Looks up the named string in the version block's table for language 0416, code page 04B0; a
  // name missing from that table, or an empty value, gives an empty string.
  const std::wstring key = std::wstring(L"\\StringFileInfo\\041604B0\\") + name;
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0)
    return {};
  // The length VerQueryValueW reports counts the terminating NUL, so one character is dropped
  // before converting to UTF-8.
  return win32::from_wide(std::wstring_view(value, length - 1));
}

TEST(Win32Resources, VersionBlockNamesTheProduct) {
  const std::wstring path = own_path();
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  EXPECT_EQ(version_string(block, L"CompanyName"), "tarvo");
  EXPECT_EQ(version_string(block, L"ProductName"), "Pelmar Print");
  EXPECT_EQ(version_string(block, L"FileDescription"), "Pelmar Print");
  EXPECT_EQ(version_string(block, L"ProductVersion"), "0.1.0");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
}

TEST(Win32Resources, IconGroupHoldsEverySize) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_NE(found, nullptr);
  const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  ASSERT_NE(group, nullptr);
  // GRPICONDIR: reserved, type, count; then 14-byte entries starting with width.
  const WORD count = *reinterpret_cast<const WORD*>(group + 4);
  std::vector<int> widths;
  for (WORD i = 0; i < count; ++i) {
    // Entry i starts at byte 6 + 14*i with its width byte; a width of 0 stands for 256 pixels, so
    // the sixth entry reads 0 and is stored as 256.
    const int width = group[6 + 14 * i];
    widths.push_back(width == 0 ? 256 : width);
  }
  EXPECT_EQ(widths, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST(Win32Resources, ManifestAsksForCommonControlsSix) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr);
  const auto* text = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  // The manifest text is not NUL-terminated, so its length comes from SizeofResource.
  const std::string manifest(text, SizeofResource(nullptr, found));
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos);
}

}  // namespace
}  // namespace pelmar
