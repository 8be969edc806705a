// The C library's texts are read in the locale's character set and reach the
// program as UTF-8.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>
#include <system_error>

#include "latin1_locale.hpp"
#include "platform/linux/linux_parts.hpp"
#include "platform/linux/locale_text.hpp"

namespace pelmar {
namespace {

TEST(LocaleText, Latin1SystemTextsBecomeUtf8) {
  Latin1Locale locale;
  if (!locale.why_unavailable().empty()) GTEST_SKIP() << locale.why_unavailable();
  EXPECT_EQ(locale_text_to_utf8("Permiss\xE3o negada"), "Permissão negada");
  EXPECT_EQ(locale_text_to_utf8("\xA4\xBA\xFF"), "¤ºÿ");  // every byte is a Latin-1 letter
  EXPECT_EQ(locale_text_to_utf8("ASCII only"), "ASCII only");
  // What the file seam answers with, from the C library's own Latin-1 text.
  EXPECT_EQ(locale_text_to_utf8(std::strerror(ENOTDIR)), "Não é um diretório");
  EXPECT_EQ(fs_error_text(std::error_code(EISDIR, std::generic_category())), "É um diretório (os error 21)");
}

// A locale of this system, made current for one test.
class CurrentLocale {
 public:
  explicit CurrentLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~CurrentLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

TEST(LocaleText, Utf8AndAsciiLocalesKeepUtf8AndReplaceTheRest) {
  for (const char* name : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(name);
    CurrentLocale locale(name);
    ASSERT_TRUE(locale.ok());
    EXPECT_EQ(locale_text_to_utf8("Permiss\xE3o negada"), "Permiss\uFFFDo negada");
    EXPECT_EQ(locale_text_to_utf8("No such file"), "No such file");
  }
  CurrentLocale utf8("C.UTF-8");
  EXPECT_EQ(locale_text_to_utf8("Permissão \xF0\x9F\x96\xA8"), "Permissão \U0001F5A8");
}

}  // namespace
}  // namespace pelmar
