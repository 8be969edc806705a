/*
 * Converts text between UTF-8 and the UTF-16 that Win32 calls take, and turns Windows error
 * numbers into readable UTF-8 messages.
 */
#include "platform/win32/win32_text.hpp"

#include <memory>

#include "core/unicode.hpp"

namespace pelmar::win32 {

std::wstring to_wide(std::string_view utf8) {
  std::u16string text = utf8_to_utf16(utf8);
  // wchar_t and char16_t have the same size (asserted in the header), so each code unit copies
  // across unchanged.
  return std::wstring(text.begin(), text.end());
}

std::string from_wide(std::wstring_view text) {
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::optional<std::string> system_message(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Owns whatever FormatMessageW allocated and frees it with LocalFree on every return, the
  // failure path included.
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  if (length == 0 || buffer == nullptr) return std::nullopt;
  return from_wide(std::wstring_view(buffer, length));
}

std::string os_error_text(std::uint32_t code) {
  std::string message = system_message(code).value_or("Unknown error");
  // Trailing spaces, tabs, CR and LF are stripped so the error number follows the message text on
  // the same line.
  while (!message.empty() && std::string_view(" \t\r\n").find(message.back()) != std::string_view::npos)
    message.pop_back();
  return message + " (os error " + std::to_string(code) + ")";
}

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace pelmar::win32
