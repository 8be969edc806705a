#pragma once
// Single-pass pull reader over a JSON document (bytes, read as UTF-8).
//
// Readers are functions `bool read(Reader&, T& out)`: they consume exactly one
// value at the reader's place and return false after recording the first
// error in the reader (the document is then abandoned as a whole). Records
// are described once with json/record.hpp; whole documents are read with
// `parse_document`. Errors carry the line and the byte column at which
// reading stopped; `error_text()` gives "message at line L column C".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pelmar::json {

struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string text() const;  // message + " at line {} column {}"
};

// A JSON number as read: integers in the 64-bit ranges stay exact.
struct Number {
  enum class Kind { unsigned_int, signed_int, floating } kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  double as_double() const;
  std::string describe() const;  // integer `5`, floating point `3.0`
};

class Reader {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kMaxDepth = 127;

  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space and returns the next byte (not consumed), or kEnd.
  int peek() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++pos_;
        continue;
      }
      return static_cast<unsigned char>(c);
    }
    return kEnd;
  }
  void bump() { ++pos_; }

  // ---- errors (both always return false)
  // Reading stopped at the last byte consumed.
  bool fail(std::string message);
  // Reading stopped at the next byte (the end of the text when there is none).
  bool fail_at_next(std::string message);
  bool failed() const { return error_.has_value(); }
  const ReadError& error() const { return *error_; }
  std::string error_text() const { return error_ ? error_->text() : std::string(); }

  // ---- scalar values
  // A JSON string (anything else: invalid type, expected "a string").
  bool read_text(std::string& out);
  bool read_optional_text(std::optional<std::string>& out);
  // The string at the reader's place (the next byte is '"'). The view lives
  // until the next read.
  bool read_string_view(std::string_view& out);
  // The number at the reader's place (the next byte is '-' or a digit).
  bool read_number(Number& out);
  // A literal (true/false/null) whose first byte is next.
  bool read_ident(std::string_view word);
  // Unsigned integer of at most `max`; expected text names the type ("u32").
  bool read_unsigned(std::uint64_t max, std::string_view expected, std::uint64_t& out);

  // ---- whole values
  // Scans one well-formed value of any depth and drops it.
  bool skip_value();
  // Consumes the value at the reader's place and fails with
  // "invalid type: <found>, expected <expected>".
  bool invalid_type(std::string_view expected);
  // "invalid value: <found>, expected <expected>" at the last byte consumed.
  bool invalid_value(std::string found, std::string_view expected);

  // ---- containers of values that are read (count toward the nesting limit)
  // Consumes '[' or '{' after the nesting check.
  bool enter();
  void leave() { --depth_; }
  // Inside an array: is there another element? (`first` for the first call.)
  // False with no error when ']' is next (not consumed).
  bool next_element(bool& first, bool& has);
  // Inside an object: the next key, or false `has` at '}' (not consumed).
  bool next_key(bool& first, bool& has, std::string_view& key);
  bool expect_colon();
  // After a record's last element: the closing bracket must follow.
  bool end_array_form();

  // ---- document
  bool end_document();

 private:
  bool parse_string(std::string_view& out);
  bool parse_escaped_string(bool high, std::string_view& out);
  bool parse_escape(std::string& out);
  bool parse_hex4(std::uint16_t& out);
  bool skip_string();
  bool skip_number();
  ReadError make_error(std::string message, std::size_t upto) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string scratch_;
  std::optional<ReadError> error_;
};

// The double nearest to an unsigned decimal numeral (digits, optional point,
// optional exponent; the caller checked the form). None when its magnitude is
// beyond the largest double; 0 when below the smallest.
std::optional<double> decimal_to_double(std::string_view numeral);

// Reads `text` as one whole document with `read`: white space around it,
// nothing else after it. The error is the reading error's text.
template <class T, class ReadFn>
Result<T> parse_document(std::string_view text, ReadFn&& read) {
  Reader r(text);
  T out{};
  if (!read(r, out) || !r.end_document()) return fail(r.error_text());
  return out;
}

}  // namespace pelmar::json
