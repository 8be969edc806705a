/*
 * Tests for building a receipt. A ReceiptDocument keeps three renderings side by side: the ESC/POS
 * byte stream, a plain-text copy and styled lines. The column count comes from the paper width and
 * is halved at double size for the printed wrap. Style commands only append bytes and take effect
 * on lines pushed later. push_text_line wraps by characters in the bytes but keeps the whole line
 * in lines and text. collect_wrapped_lines rebuilds the printed lines, and the helpers that strip
 * control characters and cut text are tested on their own.
 */
#include "printer/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmar {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The explicit length of 3 keeps the final 0x00 byte of the normal-size command, which a C string
// would cut off.
const std::string kDoubleOn("\x1D\x21\x11", 3);
const std::string kDoubleOff("\x1D\x21\x00", 3);

// 58 mm gives 32 columns, and every other width, even 0 or 100, gives 48.
TEST(DocumentTest, ColumnsFollowPaperWidth) {
  EXPECT_EQ(new_receipt_document(58).columns, 32u);
  EXPECT_EQ(new_receipt_document(80).columns, 48u);
  EXPECT_EQ(new_receipt_document(100).columns, 48u);
  EXPECT_EQ(new_receipt_document(0).columns, 48u);
  const auto doc = new_receipt_document(58);
  EXPECT_TRUE(doc.bytes.empty());
  EXPECT_TRUE(doc.text.empty());
  EXPECT_TRUE(doc.lines.empty());
}

// A repeated command is appended again. The length of 26 is reset (2) plus eight 3-byte commands,
// given explicitly because the string holds zero bytes.
TEST(DocumentTest, StyleCommandsAppendTheirBytesEveryTime) {
  auto doc = new_receipt_document(80);
  reset_printer(doc);
  set_align(doc, Align::center);
  set_align(doc, Align::left);
  set_bold(doc, true);
  set_bold(doc, true);
  set_bold(doc, false);
  set_size(doc, TextSize::double_size);
  set_size(doc, TextSize::normal);
  feed_lines(doc, 5);
  EXPECT_EQ(doc.bytes, std::string("\x1B\x40"
                                   "\x1B\x61\x01"
                                   "\x1B\x61\x00"
                                   "\x1B\x45\x01"
                                   "\x1B\x45\x01"
                                   "\x1B\x45\x00"
                                   "\x1D\x21\x11"
                                   "\x1D\x21\x00"
                                   "\x1B\x64\x05",
                                   26));
  EXPECT_TRUE(doc.text.empty());
  EXPECT_TRUE(doc.lines.empty());
}

// paper is in millimetres, and double_size sends the size command before the line is pushed.
struct LineCase {
  const char* name;
  std::uint16_t paper;
  bool double_size;
  std::string input;
  std::string line_text;   // the ReceiptLine's text
  std::string plain;       // what `text` gets
  std::string printed;     // what `bytes` gets after the size command
};

class PushTextLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(PushTextLineTest, AppendsToAllThreeRenderings) {
  const auto& c = GetParam();
  auto doc = new_receipt_document(c.paper);
  if (c.double_size) set_size(doc, TextSize::double_size);
  push_text_line(doc, c.input);
  ASSERT_EQ(doc.lines.size(), 1u);
  EXPECT_EQ(doc.lines[0].text, c.line_text);
  EXPECT_EQ(doc.lines[0].size, c.double_size ? TextSize::double_size : TextSize::normal);
  EXPECT_EQ(doc.text, c.plain);
  // At double size the bytes start with the size command; without it they hold only the line.
  EXPECT_EQ(doc.bytes, (c.double_size ? kDoubleOn : "") + c.printed);
}

const std::string k48 = std::string(48, 'x');
const std::string k49 = std::string(49, 'y');

// At double size a 49-character line wraps at 24 columns. On 58 mm paper 33 characters wrap after
// 32. Eight "Açaí" are 32 characters but 40 bytes, and the cut falls after 32 characters. A CR is
// removed, tabs alone leave an empty line, and 0x01, 0x7F and U+0085 are dropped while U+00A0
// stays. In the last case, 31 'a' plus "  b" splits as 31 'a' and a space, then " b".
INSTANTIATE_TEST_SUITE_P(
    Cases, PushTextLineTest,
    testing::Values(
        LineCase{"Empty", 80, false, "", "", "\n", "\n"},
        LineCase{"Exactly48", 80, false, k48, k48, k48 + "\n", k48 + "\n"},
        LineCase{"FortyNineWraps", 80, false, k49, k49, k49 + "\n", std::string(48, 'y') + "\ny\n"},
        LineCase{"FortyNineDouble", 80, true, k49, k49, k49 + "\n",
                 std::string(24, 'y') + "\n" + std::string(24, 'y') + "\ny\n"},
        LineCase{"ThirtyThreeOn58", 58, false, std::string(33, 'z'), std::string(33, 'z'), std::string(33, 'z') + "\n",
                 std::string(32, 'z') + "\nz\n"},
        LineCase{"AccentedCountsCharacters", 58, false, repeat("Açaí", 8) + "!", repeat("Açaí", 8) + "!",
                 repeat("Açaí", 8) + "!\n", repeat("Açaí", 8) + "\n!\n"},
        LineCase{"Acai", 80, false, "Açaí", "Açaí", "Açaí\n", "A\xC3\xA7" "a\xC3\xAD\n"},
        LineCase{"CarriageReturnLineFeed", 80, false, "abc\r\n", "abc\n", "abc\n\n", "abc\n\n"},
        LineCase{"OnlyLineFeed", 80, false, "\n", "\n", "\n\n", "\n\n"},
        LineCase{"InnerLineFeed", 80, false, "ab\ncd", "ab\ncd", "ab\ncd\n", "ab\ncd\n"},
        LineCase{"OnlyTabs", 80, false, "\t\t\t", "", "\n", "\n"},
        LineCase{"ControlCharacters", 80, false, "a\x01" "b\x7F" "c\xC2\x85" "d\xC2\xA0" "e", "abcd\xC2\xA0" "e",
                 "abcd\xC2\xA0" "e\n", "abcd\xC2\xA0" "e\n"},
        LineCase{"BlanksKeptAtChunkEnds", 58, false, std::string(31, 'a') + "  b", std::string(31, 'a') + "  b",
                 std::string(31, 'a') + "  b\n", std::string(31, 'a') + " \n b\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each line records the align, bold (as 0 or 1) and size in force when it was pushed.
TEST(DocumentTest, LinesKeepTheCurrentStyle) {
  auto doc = new_receipt_document(80);
  set_align(doc, Align::center);
  set_bold(doc, true);
  push_text_line(doc, "a");
  set_bold(doc, false);
  set_size(doc, TextSize::double_size);
  push_text_line(doc, "b");
  set_align(doc, Align::left);
  set_size(doc, TextSize::normal);
  push_text_line(doc, "c");
  EXPECT_EQ(doc.lines, (std::vector<ReceiptLine>{{"a", Align::center, 1, TextSize::normal},
                                                 {"b", Align::center, 0, TextSize::double_size},
                                                 {"c", Align::left, 0, TextSize::normal}}));
}

// The separator always holds the full 32 columns of text; at double size it prints as two rows of
// 16.
TEST(DocumentTest, SeparatorSpansTheColumnsAtEverySize) {
  auto narrow = new_receipt_document(58);
  push_separator_line(narrow);
  EXPECT_EQ(narrow.bytes, std::string(32, '-') + "\n");
  EXPECT_EQ(narrow.text, std::string(32, '-') + "\n");

  set_size(narrow, TextSize::double_size);
  push_separator_line(narrow);
  // substr(33) skips the first separator, which is 32 dashes plus a newline.
  EXPECT_EQ(narrow.bytes.substr(33), kDoubleOn + std::string(16, '-') + "\n" + std::string(16, '-') + "\n");
  EXPECT_EQ(narrow.lines.back().text, std::string(32, '-'));

  auto wide = new_receipt_document(80);
  push_separator_line(wide);
  EXPECT_EQ(wide.bytes, std::string(48, '-') + "\n");
}

// Wrapped lines split at inner line feeds and at the column limit: 25 'q' at double size on 80 mm
// give 24 plus 1. The trailing newline of "end\n" adds a final empty line.
TEST(DocumentTest, WrappedLinesMatchThePrintedStream) {
  auto doc = new_receipt_document(80);
  set_align(doc, Align::center);
  push_text_line(doc, "abc\nde");
  set_align(doc, Align::left);
  set_bold(doc, true);
  set_size(doc, TextSize::double_size);
  push_text_line(doc, std::string(25, 'q'));
  set_size(doc, TextSize::normal);
  set_bold(doc, false);
  push_text_line(doc, "");
  push_text_line(doc, "end\n");

  const auto wrapped = collect_wrapped_lines(doc);
  EXPECT_EQ(wrapped, (std::vector<ReceiptLine>{{"abc", Align::center, 0, TextSize::normal},
                                               {"de", Align::center, 0, TextSize::normal},
                                               {std::string(24, 'q'), Align::left, 1, TextSize::double_size},
                                               {"q", Align::left, 1, TextSize::double_size},
                                               {"", Align::left, 0, TextSize::normal},
                                               {"end", Align::left, 0, TextSize::normal},
                                               {"", Align::left, 0, TextSize::normal}}));
  // The ESC/POS stream holds the same printer lines between its commands.
  EXPECT_EQ(doc.bytes, std::string("\x1B\x61\x01", 3) + "abc\nde\n" + std::string("\x1B\x61\x00", 3) +
                           std::string("\x1B\x45\x01", 3) + kDoubleOn + std::string(24, 'q') + "\nq\n" + kDoubleOff +
                           std::string("\x1B\x45\x00", 3) + "\nend\n\n");
}

// The width counts characters. Tabs and CRs are dropped before cutting, empty input gives one
// empty piece, and a width of 0 cuts one character per piece.
TEST(DocumentTest, WrapTextPieceCutsByCharacters) {
  EXPECT_EQ(wrap_text_piece("", 5), std::vector<std::string>{""});
  EXPECT_EQ(wrap_text_piece("abcde", 5), std::vector<std::string>{"abcde"});
  EXPECT_EQ(wrap_text_piece("abcdef", 5), (std::vector<std::string>{"abcde", "f"}));
  EXPECT_EQ(wrap_text_piece("éééé", 2), (std::vector<std::string>{"éé", "éé"}));
  EXPECT_EQ(wrap_text_piece("a\tb\rc", 2), (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ(wrap_text_piece("\t", 2), std::vector<std::string>{""});
  EXPECT_EQ(wrap_text_piece("ab", 0), (std::vector<std::string>{"a", "b"}));
}

// Line feeds survive while CR, tab, ESC, NUL and the C1 U+009F are dropped; the printable "[0m"
// that followed ESC is kept.
TEST(DocumentTest, StripControlCharsKeepsLineFeeds) {
  EXPECT_EQ(strip_control_chars("a\nb\r\t\x1B[0m"), "a\nb[0m");
  EXPECT_EQ(strip_control_chars("\xC2\x9F\xC2\xA0"), "\xC2\xA0");  // U+009F dropped, U+00A0 kept
  EXPECT_EQ(strip_control_chars(std::string("x\0y", 3)), "xy");
}

}  // namespace
}  // namespace pelmar
