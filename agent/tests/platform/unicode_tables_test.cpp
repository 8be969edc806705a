// The tables that stand in for ICU in the Windows build hold what ICU gives
// on this machine, for every code point, byte and context that matters.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "api/job_list_decoding.hpp"
#include "core/unicode.hpp"
#include "core/unicode_tables.hpp"
#include "platform/linux/icu_unicode.hpp"
#include "platform/unicode.hpp"

namespace pelmar {
namespace {

namespace tables = unicode_tables;

constexpr char32_t kLast = 0x10FFFF;

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

TEST(UnicodeTables, PropertiesMatchForEveryCodePoint) {
  for (char32_t c = 0; c <= kLast; ++c) {
    ASSERT_EQ(tables::is_white_space(c), is_unicode_white_space(c)) << std::hex << unsigned(c);
    ASSERT_EQ(tables::is_visible(c), icu_is_visible_char(c)) << std::hex << unsigned(c);
  }
}

TEST(UnicodeTables, LowerCaseMatchesForEveryCharacter) {
  for (char32_t c = 0; c <= kLast; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // not in UTF-8
    const std::string one = utf8_of(std::u32string(1, c));
    ASSERT_EQ(tables::to_lower_full(one), to_lower_full(one)) << std::hex << unsigned(c);
  }
}

// Capital sigma among cased letters, case-ignorable marks and other characters.
TEST(UnicodeTables, FinalSigmaMatchesInEveryContext) {
  const std::u32string alphabet = {0x03A3, 0x0391, U'a', U'\'', U'.', 0x0301, 0x0345, U' ', U'1', 0x00AD,
                                   0x2019, 0x0130, 0x02B0, 0x00AA, 0x1D2C, 0x03C3};
  std::mt19937 random(20261217);
  for (int n = 0; n < 30000; ++n) {
    std::u32string text;
    const int length = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    const std::string utf8 = utf8_of(text);
    ASSERT_EQ(tables::to_lower_full(utf8), to_lower_full(utf8)) << utf8;
  }
}

TEST(UnicodeTables, SingleByteTablesMatchEveryByte) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  ASSERT_FALSE(tables::single_byte_encodings().empty());
  for (std::string_view encoding : tables::single_byte_encodings())
    EXPECT_EQ(tables::decode(every_byte, encoding), decode_charset(every_byte, encoding)) << encoding;
}

// Random bytes, weighted toward the bytes that start and continue sequences.
TEST(UnicodeTables, UnicodeDecodingMatchesOnMalformedInput) {
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                       0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xD8, 0xDC, 0xDB};
  std::mt19937 random(17122026);
  for (int n = 0; n < 50000; ++n) {
    std::string bytes;
    const int length = static_cast<int>(random() % 9);
    for (int i = 0; i < length; ++i) bytes.push_back(static_cast<char>(interesting[random() % sizeof interesting]));
    for (std::string_view encoding : {"UTF-8", "UTF-16LE", "UTF-16BE"})
      ASSERT_EQ(tables::decode(bytes, encoding), decode_charset(bytes, encoding)) << encoding << " " << n;
  }
}

// Every encoding a job list may name is decoded by the tables, except the
// multi-byte East Asian ones, which the Windows build does not decode.
TEST(UnicodeTables, CoverEveryEncodingOfTheLabelsButTheEastAsianOnes) {
  const std::set<std::string_view> by_hand = {"windows-1252", "ISO-8859-16", "x-user-defined", "replacement"};
  const std::set<std::string_view> east_asian = {"GBK", "gb18030", "Big5", "EUC-JP", "ISO-2022-JP", "Shift_JIS",
                                                 "EUC-KR"};
  for (const auto& [label, encoding] : encoding_labels()) {
    if (by_hand.contains(encoding)) continue;
    EXPECT_EQ(tables::can_decode(encoding), !east_asian.contains(encoding)) << encoding;
  }
}

}  // namespace
}  // namespace pelmar
