/*
 * Builds a receipt in three forms at once. Each style call appends its command bytes to the
 * ESC/POS stream and records the style. Each pushed text line has its control characters stripped,
 * is added to the plain copy, is wrapped to the paper width into the stream, and is kept as a
 * styled line. collect_wrapped_lines later repeats the same wrapping on the stored lines for the
 * driver path, so both paths cut lines at the same places. Widths count code points, not bytes.
 */
#include "printer/document.hpp"

#include <algorithm>

#include "core/unicode.hpp"

namespace pelmar {
namespace {

// Characters per printer line for a style; double size holds half as many.
std::size_t line_width(std::size_t columns, TextSize size) {
  // Shifts right by the TextSize value: 48 columns give 48 at normal size or 24 at double size.
  // The floor of 1 keeps the width from reaching 0.
  return std::max<std::size_t>(1, columns >> static_cast<unsigned>(size));
}

void append_command(ReceiptDocument& doc, std::initializer_list<unsigned char> bytes) {
  for (unsigned char b : bytes) doc.bytes.push_back(static_cast<char>(b));
}

// Calls `emit` with every printer line of `text`: pieces split at each line
// feed (empty ones included), each cut into chunks of `width` characters.
template <class Emit>
void for_each_printer_line(std::string_view text, std::size_t width, Emit&& emit) {
  std::size_t start = 0;
  while (true) {
    std::size_t lf = text.find('\n', start);
    // Text "a\n\nb" gives the pieces "a", "" and "b". A trailing line feed also yields a final
    // empty piece, and so an empty printer line.
    std::string_view piece = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    for (auto& chunk : wrap_text_piece(piece, width)) emit(std::move(chunk));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
}

}  // namespace

ReceiptDocument new_receipt_document(std::uint16_t paper_width_mm) {
  ReceiptDocument doc;
  // Only 58 mm gives 32 columns. Any other width, 80 included, gives 48.
  doc.columns = paper_width_mm == 58 ? 32 : 48;
  return doc;
}

void reset_printer(ReceiptDocument& doc) { append_command(doc, {0x1B, 0x40}); }

void set_align(ReceiptDocument& doc, Align align) {
  append_command(doc, {0x1B, 0x61, static_cast<unsigned char>(align)});
  doc.align = align;
}

void set_bold(ReceiptDocument& doc, bool on) {
  append_command(doc, {0x1B, 0x45, static_cast<unsigned char>(on ? 1 : 0)});
  doc.bold = on ? 1 : 0;
}

void set_size(ReceiptDocument& doc, TextSize size) {
  append_command(doc, {0x1D, 0x21, static_cast<unsigned char>(size == TextSize::double_size ? 0x11 : 0x00)});
  doc.size = size;
}

void feed_lines(ReceiptDocument& doc, std::uint8_t count) { append_command(doc, {0x1B, 0x64, count}); }

void push_text_line(ReceiptDocument& doc, std::string_view text) {
  // Line feeds survive stripping, so one pushed line may become several printer lines. The plain
  // copy gets the cleaned text once, with a single newline after it.
  std::string clean = strip_control_chars(text);
  doc.text.append(clean);
  doc.text.push_back('\n');
  for_each_printer_line(clean, line_width(doc.columns, doc.size), [&](std::string chunk) {
    doc.bytes.append(chunk);
    doc.bytes.push_back('\n');
  });
  doc.lines.push_back(ReceiptLine{std::move(clean), doc.align, doc.bold, doc.size});
}

// The separator is as wide as the normal-size columns, so under double size 48 dashes wrap into
// two lines of 24.
void push_separator_line(ReceiptDocument& doc) { push_text_line(doc, std::string(doc.columns, '-')); }

std::vector<ReceiptLine> collect_wrapped_lines(const ReceiptDocument& doc) {
  std::vector<ReceiptLine> out;
  for (const auto& line : doc.lines) {
    for_each_printer_line(line.text, line_width(doc.columns, line.size), [&](std::string chunk) {
      out.push_back(ReceiptLine{std::move(chunk), line.align, line.bold, line.size});
    });
  }
  return out;
}

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string strip_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = next_code_point(text, pos);
    // pos is clamped so the substr below stays within the text however far next_code_point
    // advanced.
    pos = std::min(pos, text.size());
    // The input bytes of each kept code point are copied, not a re-encoding of c.
    if (c == U'\n' || !is_control_char(c)) out.append(text.substr(start, pos - start));
  }
  return out;
}

std::vector<std::string> wrap_text_piece(std::string_view piece, std::size_t width) {
  width = std::max<std::size_t>(1, width);
  std::vector<std::string> chunks;
  std::string current;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < piece.size()) {
    std::size_t start = pos;
    char32_t c = next_code_point(piece, pos);
    pos = std::min(pos, piece.size());
    // Control characters are dropped and not counted. The line feeds were already split off by the
    // caller.
    if (is_control_char(c)) continue;
    // A chunk is closed only when a further character arrives. So width 3 and "abcdefg" give
    // "abc", "def" and "g", and exactly six characters give two chunks with no empty third one.
    if (count == width) {
      chunks.push_back(std::move(current));
      current.clear();
      count = 0;
    }
    current.append(piece.substr(start, pos - start));
    ++count;
  }
  // The last chunk is pushed even when it is empty, so an empty piece yields one empty line.
  chunks.push_back(std::move(current));
  return chunks;
}

}  // namespace pelmar
