#include "core/unicode.hpp"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

TEST(Unicode, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("A\xC3\xA7\x61\xC3\xAD"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
}

TEST(Unicode, TrimsWhiteSpacePropertyOnly) {
  EXPECT_EQ(trim_unicode_white_space(" \t\u00A0EPSON TM\u3000\n"), "EPSON TM");
  EXPECT_EQ(trim_unicode_white_space("\u2003\u2028"), "");
  // Zero-width space is not White_Space.
  EXPECT_EQ(trim_unicode_white_space("\u200Bx"), "\u200Bx");
}

TEST(Unicode, FullLowerCase) {
  EXPECT_EQ(to_lower_full("HP LaserJet \xC3\x89"), "hp laserjet \xC3\xA9");
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");      // İ maps to two characters
  EXPECT_EQ(to_lower_full("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // final sigma
}

TEST(Unicode, Utf16RoundTripAndLoneSurrogates) {
  std::u16string s = u"Impressora \u00C9 \U0001F5A8";
  EXPECT_EQ(utf8_to_utf16(utf16_to_utf8_lossy(s)), s);
  std::u16string lone = {u'a', 0xD800, u'b'};
  EXPECT_EQ(utf16_to_utf8_lossy(lone), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace pelmar
