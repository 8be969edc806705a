#pragma once
// Text at the Win32 boundary: UTF-16 only at the call, UTF-8 everywhere else.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline wchar_t* wide_mutable(std::u16string& text) { return reinterpret_cast<wchar_t*>(text.data()); }

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view text);

// FormatMessageW from the system's table, inserts ignored; none when the
// system has no message for `code`.
std::optional<std::string> system_message(std::uint32_t code);

// "<system message> (os error N)", N the Windows error number in decimal.
std::string os_error_text(std::uint32_t code);

// Keeps the thread's last error across clean-up code that may change it.
class KeepLastError {
 public:
  KeepLastError() : code_(GetLastError()) {}
  ~KeepLastError() { SetLastError(code_); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  DWORD code_;
};

// True when running under Wine (ntdll exports wine_get_version).
bool running_under_wine();

}  // namespace pelmar::win32
