#pragma once
// File system error texts that the tests provoke, as each system gives them:
// "<system message> (os error N)". On Linux the whole text is fixed; on
// Windows the message is the system's own wording, so the number decides.
#include <gtest/gtest.h>

#include <string>

namespace pelmar::test {

struct OsError {
  const char* linux_text;
  int windows_code;
};

inline constexpr OsError kNoSuchFile{"No such file or directory (os error 2)", 3};  // ERROR_PATH_NOT_FOUND
inline constexpr OsError kNotADirectory{"Not a directory (os error 20)", 3};       // ERROR_PATH_NOT_FOUND
inline constexpr OsError kIsADirectory{"Is a directory (os error 21)", 5};         // ERROR_ACCESS_DENIED
inline constexpr OsError kFileTooLarge{"File too large (os error 27)", 223};       // ERROR_FILE_TOO_LARGE

inline ::testing::AssertionResult is_os_error(const std::string& actual, const std::string& prefix, OsError error) {
#ifdef _WIN32
  const std::string code = " (os error " + std::to_string(error.windows_code) + ")";
  if (actual.starts_with(prefix) && actual.ends_with(code) && actual.size() > prefix.size() + code.size())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << actual << "\" is not \"" << prefix << "<message>" << code << "\"";
#else
  if (actual == prefix + error.linux_text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << actual << "\" is not \"" << prefix << error.linux_text << "\"";
#endif
}

}  // namespace pelmar::test
