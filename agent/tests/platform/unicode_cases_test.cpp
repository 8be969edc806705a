// The Unicode services give the same results on every build: ICU on Linux,
// generated tables on Windows.
#include <gtest/gtest.h>

#include <string>

#include "platform/unicode.hpp"

namespace pelmar {
namespace {

struct LowerCase {
  const char* text;
  const char* lower;
};

TEST(UnicodeCases, FullLowerCaseMapping) {
  const LowerCase cases[] = {
      {"HP LaserJet \u00C9", "hp laserjet \u00E9"},
      {"\u0130", "i\u0307"},                          // İ becomes two characters
      {"\u1E9E", "\u00DF"},                           // capital sharp s
      {"\u212A\u2126", "k\u03C9"},                    // Kelvin and Ohm signs
      {"\u01C4\u01C5", "\u01C6\u01C6"},               // DŽ, Dž
      {"\U00010400", "\U00010428"},                   // Deseret, outside the BMP
      {"\u039F\u03A3", "\u03BF\u03C2"},               // final sigma at the end
      {"\u03A3", "\u03C3"},                           // alone: no cased letter before
      {"\u03A3\u0391", "\u03C3\u03B1"},               // at the start
      {"\u0391\u03A3.", "\u03B1\u03C2."},             // before a non-letter
      {"\u0391\u03A3'\u0391", "\u03B1\u03C3'\u03B1"}, // a case-ignorable, then a letter
      {"A\u0301\u03A3 b", "a\u0301\u03C2 b"},          // a combining mark before
      {"1\u03A3", "1\u03C3"},                         // a digit is not cased
      {"\u00C9\u00C7\u00C3", "\u00E9\u00E7\u00E3"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
}

TEST(UnicodeCases, WhiteSpaceProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                     0x205F, 0x3000})
    EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << unsigned(c);
  for (char32_t c : {0x08, 0x1C, 0x41, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x10FFFF})
    EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << unsigned(c);
}

TEST(UnicodeCases, TrimsWhiteSpacePropertyOnly) {
  EXPECT_EQ(trim_unicode_white_space(" \t\u00A0EPSON TM\u3000\n"), "EPSON TM");
  EXPECT_EQ(trim_unicode_white_space("\u2003\u2028"), "");
  // Zero-width space is not White_Space.
  EXPECT_EQ(trim_unicode_white_space("\u200Bx"), "\u200Bx");
}

TEST(UnicodeCases, FullLowerCase) {
  EXPECT_EQ(to_lower_full("HP LaserJet \xC3\x89"), "hp laserjet \xC3\xA9");
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");      // İ maps to two characters
  EXPECT_EQ(to_lower_full("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // final sigma
}

struct Decoding {
  const char* encoding;
  std::string bytes;
  const char* text;
};

TEST(UnicodeCases, CharsetDecoding) {
  const Decoding cases[] = {
      {"UTF-8", "a\xC3\xA9", "a\u00E9"},
      {"UTF-8", "a\xC3", "a\uFFFD"},                            // cut short
      {"UTF-8", "\xF0\x9F\x98z", "\uFFFDz"},                    // one replacement for the partial sequence
      {"UTF-8", "\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},          // overlong: each byte
      {"UTF-8", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},          // a surrogate
      {"UTF-8", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},// past U+10FFFF
      {"UTF-8", "\xC0\xFF\x80", "\uFFFD\uFFFD\uFFFD"},
      {"UTF-16LE", std::string("A\0\x00\xD8" "B\0", 6), "A\uFFFDB"},  // a lone high surrogate
      {"UTF-16LE", std::string("=\xD8\x00\xDE", 4), "\U0001F600"},
      {"UTF-16BE", std::string("\0A\0", 3), "A\uFFFD"},                // an odd last byte
      {"UTF-16LE", std::string("A\0=\xD8!", 5), "A\uFFFD"},             // it and the surrogate before it
      {"ISO-8859-2", "\xA1\xE8", "\u0104\u010D"},
      {"ISO-8859-8-I", "\xE0", "\u05D0"},
      {"ISO-8859-15", "\xA4", "\u20AC"},
      {"KOI8-R", "\xC1\xE1", "\u0430\u0410"},
      {"KOI8-U", "\xA4", "\u0454"},
      {"IBM866", "\x80\xF0", "\u0410\u0401"},
      {"windows-1251", "\xC0\x88", "\u0410\u20AC"},
      {"windows-1250", "\x8A", "\u0160"},
      {"windows-874", "\xA1\x80", "\u0E01\u20AC"},
      {"macintosh", "\x80\xDB", "\u00C4\u20AC"},
      {"x-mac-cyrillic", "\x80\xFF", "\u0410\u20AC"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(can_decode_charset(c.encoding)) << c.encoding;
    EXPECT_EQ(decode_charset(c.bytes, c.encoding), c.text) << c.encoding;
  }
}

}  // namespace
}  // namespace pelmar
