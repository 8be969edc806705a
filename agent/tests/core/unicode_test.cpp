/*
 * Checks the UTF-8 helpers: validity, repair of bad bytes into U+FFFD, which code points count as
 * visible, and lossy UTF-16 conversion. The repair cases fix how many replacements each bad
 * sequence gives, and every repaired text must then pass is_valid_utf8.
 */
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

TEST(Unicode, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes, text;
  };
  // A byte that can neither start nor continue a valid sequence gives one U+FFFD, so an overlong
  // or surrogate form of n bytes gives n of them. A valid prefix cut short gives a single U+FFFD,
  // and the byte that broke it is read afresh: E2 82 then C3 A7 gives U+FFFD then ç.
  const Case cases[] = {
      {"", ""},
      {"A\xC3\xA7\x61\xC3\xAD \xE2\x9C\x93 \xF0\x9F\x96\xA8", "A\u00E7a\u00ED \u2713 \U0001F5A8"},  // kept
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBD", "\uD7FF\uE000\U0010FFFF\uFFFD"},  // edges
      {"Permiss\xE3o negada", "Permiss\uFFFDo negada"},  // a Latin-1 letter
      {"N\xE3o \xE9 um diret\xF3rio", "N\uFFFDo \uFFFD um diret\uFFFDrio"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                          // overlong, two bytes
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},               // overlong, three
      {"\xF0\x80\x80\xAF", "\uFFFD\uFFFD\uFFFD\uFFFD"},    // overlong, four
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},               // a surrogate
      {"\xED\xBF\xBF", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},    // past U+10FFFF
      {"\xF5\x80", "\uFFFD\uFFFD"},
      {"ab\xC3", "ab\uFFFD"},                                 // cut short at the end
      {"\xE2\x82", "\uFFFD"},                                 // one for the whole partial sequence
      {"\xF0\x9F\x98z", "\uFFFDz"},
      {"\xE2\x82\xC3\xA7", "\uFFFD\u00E7"},                 // a new character ends the partial one
      {"\x80\xBF", "\uFFFD\uFFFD"},                          // lone continuation bytes
      {"\xFE\xFF", "\uFFFD\uFFFD"},
      {"a\xC3\xA7\xFF" "b\xC3\xA3", "a\u00E7\uFFFDb\u00E3"},
  };
  for (const auto& c : cases) {
    // shown_text labels a failure with the input in printable form, since the raw bytes may not
    // print.
    EXPECT_EQ(to_valid_utf8(c.bytes), c.text) << shown_text(c.bytes);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes))) << shown_text(c.bytes);
  }
}

TEST(Unicode, VisibleCharacters) {
  for (char32_t c : {0x20, 0x41, 0xE9, 0x20AC, 0x3042, 0xFFFD, 0x1F5A8, 0x0903 /* spacing mark */})
    EXPECT_TRUE(is_visible_char(c)) << std::hex << unsigned(c);
  for (char32_t c : {0x00, 0x07, 0x7F, 0x9F, 0xA0, 0xAD, 0x0301, 0x0378, 0x200D, 0x2028, 0x2029, 0x3000, 0xE000,
                     0xFE0F, 0xD800, 0xFFFF, 0xE0001, 0x10FFFD})
    EXPECT_FALSE(is_visible_char(c)) << std::hex << unsigned(c);
}

TEST(Unicode, Utf16RoundTripAndLoneSurrogates) {
  std::u16string s = u"Impressora \u00C9 \U0001F5A8";
  // The emoji needs a surrogate pair in UTF-16, so the round trip covers pairs as well as single
  // units. A lone surrogate has no UTF-8 form and becomes EF BF BD, which is U+FFFD.
  EXPECT_EQ(utf8_to_utf16(utf16_to_utf8_lossy(s)), s);
  std::u16string lone = {u'a', 0xD800, u'b'};
  EXPECT_EQ(utf16_to_utf8_lossy(lone), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace pelmar
