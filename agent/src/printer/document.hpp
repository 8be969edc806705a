#pragma once
// A receipt built once, three ways: the ESC/POS stream, a plain-text copy and
// styled lines for driver printing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar {

enum class Align : std::uint8_t { left = 0, center = 1 };
enum class TextSize : std::uint8_t { normal = 0, double_size = 1 };

struct ReceiptLine {
  std::string text;
  Align align = Align::left;
  std::uint8_t bold = 0;
  TextSize size = TextSize::normal;
  bool operator==(const ReceiptLine&) const = default;
};

struct ReceiptDocument {
  std::string bytes;  // ESC/POS stream
  std::string text;   // plain copy
  std::vector<ReceiptLine> lines;
  std::size_t columns = 48;

  // Current style while building.
  Align align = Align::left;
  std::uint8_t bold = 0;
  TextSize size = TextSize::normal;
};

ReceiptDocument new_receipt_document(std::uint16_t paper_width_mm);

void reset_printer(ReceiptDocument& doc);
void set_align(ReceiptDocument& doc, Align align);
void set_bold(ReceiptDocument& doc, bool on);
void set_size(ReceiptDocument& doc, TextSize size);
void feed_lines(ReceiptDocument& doc, std::uint8_t count);
void push_text_line(ReceiptDocument& doc, std::string_view text);
void push_separator_line(ReceiptDocument& doc);

// The document's lines cut into printer lines, each keeping its style.
std::vector<ReceiptLine> collect_wrapped_lines(const ReceiptDocument& doc);

// U+0000 to U+001F and U+007F to U+009F.
bool is_control_char(char32_t c);

std::string strip_control_chars(std::string_view text);
std::vector<std::string> wrap_text_piece(std::string_view piece, std::size_t width);

}  // namespace pelmar
