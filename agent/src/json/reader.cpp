/*
 * Implements the pull reader: each read method moves pos_ forward over text_ and either succeeds
 * or records an error and returns false. Only the first recorded error is kept. Strings are found
 * with a sixteen-byte block scan and returned as views: into the text when they hold no escapes,
 * or into scratch_ when escapes had to be decoded, so a view is good only until the next read.
 * Numbers keep 64-bit integers exact and turn everything else into doubles through
 * decimal_to_double. skip_value walks nested values with its own bracket stack, while containers
 * that are read go through enter and leave, which keep depth_ under kMaxDepth.
 */
#include "json/reader.hpp"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/unicode.hpp"
#include "json/format.hpp"

namespace pelmar::json {

std::string ReadError::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

double Number::as_double() const {
  switch (kind) {
    case Kind::unsigned_int: return static_cast<double>(u);
    case Kind::signed_int: return static_cast<double>(i);
    case Kind::floating: break;
  }
  return f;
}

std::string Number::describe() const {
  switch (kind) {
    case Kind::unsigned_int: return describe_unsigned(u);
    case Kind::signed_int: return describe_signed(i);
    case Kind::floating: break;
  }
  return describe_float(f);
}

// Counts the newlines in the bytes before upto; the column is the number of bytes since the last
// newline. Example: in "[\nab" with upto 4, line is 2 and column is 2.
ReadError Reader::make_error(std::string message, std::size_t upto) const {
  ReadError e{std::move(message), 1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < upto; ++i) {
    if (text_[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = upto - line_start;
  return e;
}

bool Reader::fail(std::string message) {
  // Only the first error is kept, so a caller that fails again while unwinding does not overwrite
  // the cause.
  if (!error_) error_ = make_error(std::move(message), pos_);
  return false;
}

bool Reader::fail_at_next(std::string message) {
  // Counting the next byte makes the column point at that byte: for "[x" with pos_ at the x (index
  // 1), upto is 2 and the column is 2.
  if (!error_) error_ = make_error(std::move(message), pos_ < text_.size() ? pos_ + 1 : text_.size());
  return false;
}

// ---------------------------------------------------------------- strings

namespace {
inline bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline unsigned hex_value(char c) {
  // OR-ing with 0x20 lets 'A'-'F' and 'a'-'f' share one formula; parse_hex4 checks is_hex before
  // calling this.
  return c <= '9' ? unsigned(c - '0') : (c | 0x20) - 'a' + 10u;
}
constexpr const char* kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

// Strings are scanned sixteen bytes at a time for the bytes that end a run of
// plain text: the quote, the backslash and the control characters.
using Block = unsigned char __attribute__((vector_size(16)));
constexpr Block kByteIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

inline bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

inline bool any_byte(Block b) {
  std::uint64_t halves[2];
  std::memcpy(halves, &b, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The place of the first marked (0xFF) byte of a block that has one.
inline std::size_t first_marked(Block marks) {
  std::uint64_t halves[2];
  std::memcpy(halves, &marks, sizeof halves);
  if constexpr (std::endian::native == std::endian::little) {
    // Each true lane of a vector comparison is 0xFF, so the number of zero bits before the first
    // set bit, divided by eight, is the byte index. On little-endian, byte 0 sits in the lowest
    // bits of halves[0].
    return halves[0] ? std::countr_zero(halves[0]) / 8 : 8 + std::countr_zero(halves[1]) / 8;
  } else {
    return halves[0] ? std::countl_zero(halves[0]) / 8 : 8 + std::countl_zero(halves[1]) / 8;
  }
}

// The place of the first byte at or after `i` that ends a run of plain text
// (`n` when there is none); `high` is set when a byte before it is not ASCII.
inline std::size_t end_of_plain_run(const char* s, std::size_t i, std::size_t n, bool& high) {
  Block non_ascii{};
  for (; i + sizeof(Block) <= n; i += sizeof(Block)) {
    Block b;
    std::memcpy(&b, s + i, sizeof b);
    // The comparisons are on unsigned bytes, so b < 0x20 marks only control characters and not
    // bytes of 0x80 or above.
    const Block enders = (Block)((b == '"') | (b == '\\') | (b < 0x20));
    if (any_byte(enders)) {
      const std::size_t k = first_marked(enders);
      // Only non-ASCII bytes before the ender count, through the kByteIndex mask; e.g. k = 5 keeps
      // lanes 0 to 4.
      non_ascii |= (Block)((b >= 0x80) & (kByteIndex < static_cast<unsigned char>(k)));
      high |= any_byte(non_ascii);
      return i + k;
    }
    non_ascii |= (Block)(b >= 0x80);
  }
  high |= any_byte(non_ascii);
  // Fewer than sixteen bytes remain here, and they are checked one at a time.
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (ends_plain_run(c)) break;
    high |= c >= 0x80;
  }
  return i;
}
}  // namespace

// Reading stops at the first character that is not a hex digit.
bool Reader::parse_hex4(std::uint16_t& out) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    char c = text_[pos_++];
    if (!is_hex(c)) return fail("invalid escape");
    value = value << 4 | hex_value(c);
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

// After the backslash.
bool Reader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return fail("EOF while parsing a string");
  char c = text_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail("invalid escape");
  }
  std::uint16_t n = 0;
  if (!parse_hex4(n)) return false;
  // A second-half surrogate that appears with no first half before it is rejected.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return true;
  }
  for (char want : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    if (text_[pos_++] != want) return fail("unexpected end of hex escape");
  }
  std::uint16_t n2 = 0;
  if (!parse_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
  append_utf8(out, 0x10000 + ((char32_t(n) - 0xD800) << 10 | (char32_t(n2) - 0xDC00)));
  return true;
}

// After the opening quote; keys and strings that are read must be UTF-8. A
// string without escapes is a view of the text; the rest is read by
// parse_escaped_string.
bool Reader::parse_string(std::string_view& out) {
  const std::size_t start = pos_;
  bool high = false;
  // high is set only when a non-ASCII byte occurs, so all-ASCII strings skip the UTF-8 check.
  pos_ = end_of_plain_run(text_.data(), pos_, text_.size(), high);
  if (pos_ < text_.size() && text_[pos_] == '"') {
    // No escape or control byte came before the quote, so the string is a view of text_ and
    // nothing is copied.
    std::string_view result = text_.substr(start, pos_ - start);
    ++pos_;
    if (high && !is_valid_utf8(result)) return fail("invalid unicode code point");
    out = result;
    return true;
  }
  // An escape, a control byte or the end of the text stopped the run. The plain prefix is copied
  // so the decoded string can be built in one buffer.
  scratch_.clear();
  scratch_.append(text_.data() + start, pos_ - start);
  return parse_escaped_string(high, out);
}

// At the byte that ended the string's first run; the text so far is in scratch_.
bool Reader::parse_escaped_string(bool high, std::string_view& out) {
  const std::size_t n = text_.size();
  const char* s = text_.data();
  for (;;) {
    if (pos_ >= n) return fail("EOF while parsing a string");
    char c = s[pos_];
    if (c == '"') {
      ++pos_;
      // Only raw input bytes set high; bytes appended by parse_escape do not.
      if (high && !is_valid_utf8(scratch_)) return fail("invalid unicode code point");
      // The view points into scratch_, which the next string read clears.
      out = scratch_;
      return true;
    }
    ++pos_;  // reading stops at a control character itself
    // A byte that ends a plain run and is neither the quote nor the backslash is a control
    // character.
    if (c != '\\') return fail(kControlInString);
    if (!parse_escape(scratch_)) return false;
    const std::size_t start = pos_;
    pos_ = end_of_plain_run(s, pos_, n, high);
    scratch_.append(s + start, pos_ - start);
  }
}

bool Reader::read_string_view(std::string_view& out) {
  bump();
  return parse_string(out);
}

bool Reader::skip_string() {
  const std::size_t n = text_.size();
  bool high = false;  // not needed: skipped strings are not checked as UTF-8
  for (;;) {
    pos_ = end_of_plain_run(text_.data(), pos_, n, high);
    if (pos_ >= n) return fail("EOF while parsing a string");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    ++pos_;
    if (c != '\\') return fail(kControlInString);
    if (pos_ >= n) return fail("EOF while parsing a string");
    switch (text_[pos_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        std::uint16_t ignored = 0;
        if (!parse_hex4(ignored)) return false;
        break;
      }
      default: return fail("invalid escape");
    }
  }
}

bool Reader::read_text(std::string& out) {
  int c = peek();
  if (c == '"') {
    std::string_view v;
    if (!read_string_view(v)) return false;
    out.assign(v);
    return true;
  }
  return invalid_type("a string");
}

bool Reader::read_optional_text(std::optional<std::string>& out) {
  int c = peek();
  if (c == 'n') {
    if (!read_ident("null")) return false;
    out.reset();
    return true;
  }
  if (c != '"') return invalid_type("a string");
  std::string_view v;
  if (!read_string_view(v)) return false;
  // Assigning into an existing string reuses its storage.
  if (out) out->assign(v);
  else out.emplace(v);
  return true;
}

bool Reader::read_ident(std::string_view word) {
  // The caller saw the first letter through peek, so only the rest of the word is compared; "nul"
  // at the end of the text fails with the EOF message.
  bump();
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (text_[pos_++] != word[k]) return fail("expected ident");
  }
  return true;
}

// ---------------------------------------------------------------- numbers

namespace {
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
}  // namespace

bool Reader::read_number(Number& out) {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  // Reading past the end gives kEnd, so the digit tests below need no separate bounds checks.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(text_[i]) : kEnd; };
  bool negative = false;
  if (at(pos_) == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return fail("EOF while parsing a value");
  std::uint64_t significand = 0;
  bool overflow = false;
  int c = at(pos_++);
  if (c == '0') {
    // A leading zero may not be followed by a digit: "01" fails at the 1.
    if (is_digit(at(pos_))) return fail_at_next("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    while (is_digit(at(pos_))) {
      auto d = static_cast<std::uint64_t>(at(pos_) - '0');
      // The next digit would leave the uint64 range, e.g. in 18446744073709551616. The remaining
      // digits are scanned but not added, and the numeral is then read as a double.
      if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + d;
      ++pos_;
    }
  } else {
    return fail("invalid number");
  }
  bool is_float = overflow;
  if (at(pos_) == '.') {
    is_float = true;
    ++pos_;
    std::size_t digits = 0;
    while (is_digit(at(pos_))) {
      ++pos_;
      ++digits;
    }
    // A point needs at least one digit after it. "1." fails with "invalid number" when something
    // else follows, and with the EOF message at the end of the text.
    if (digits == 0) return fail_at_next(pos_ < n ? "invalid number" : "EOF while parsing a value");
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    is_float = true;
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
    if (pos_ >= n) return fail("EOF while parsing a value");
    if (!is_digit(at(pos_++))) return fail("invalid number");
    while (is_digit(at(pos_))) ++pos_;
  }
  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::unsigned_int;
      out.u = significand;
      return true;
    }
    // Negatives down to -2^63 stay integers: 0 - significand wraps in unsigned arithmetic and
    // converts to the matching int64, e.g. 2^63 to INT64_MIN. "-0" and larger magnitudes fall
    // through to a double, so "-0" keeps its sign as -0.0.
    if (significand != 0 && significand <= std::uint64_t(1) << 63) {
      out.kind = Number::Kind::signed_int;
      out.i = static_cast<std::int64_t>(0 - significand);
      return true;
    }
    out.kind = Number::Kind::floating;
    out.f = -static_cast<double>(significand);
    return true;
  }
  // The sign is stripped because decimal_to_double takes an unsigned numeral; it is put back on
  // the result.
  auto value = decimal_to_double(text_.substr(start + (negative ? 1 : 0), pos_ - start - (negative ? 1 : 0)));
  if (!value) return fail("number out of range");
  out.kind = Number::Kind::floating;
  out.f = negative ? -*value : *value;
  return true;
}

namespace {
// The division must round once, to double; wider intermediate precision could give a different
// nearest value.
static_assert(FLT_EVAL_METHOD == 0, "the short path needs divisions rounded to double");
constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Most numerals (prices, quantities) have at most 15 digits and no exponent:
// their digits and the power of ten are exact doubles, so one division (which
// rounds correctly) gives the nearest double, as the full conversion would.
std::optional<double> short_decimal_to_double(std::string_view numeral) {
  // With at most 16 characters and a digit required before any point, the fraction length is at
  // most 14, which is inside kExactPowersOfTen.
  if (numeral.size() > 16) return std::nullopt;
  std::uint64_t digits = 0;
  std::size_t count = 0, point = numeral.size();
  for (std::size_t i = 0; i < numeral.size(); ++i) {
    char c = numeral[i];
    if (c >= '0' && c <= '9') {
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      ++count;
    } else if (c == '.' && point == numeral.size()) {
      point = i;
    } else {
      return std::nullopt;  // an exponent
    }
  }
  // Up to 15 digits the integer stays below 2^53 and converts to double exactly.
  if (count > 15) return std::nullopt;
  const std::size_t fraction = point == numeral.size() ? 0 : numeral.size() - point - 1;
  // Example: "12.5" gives digits 125 and fraction 1, so the result is 125 / 1e1 = 12.5.
  return static_cast<double>(digits) / kExactPowersOfTen[fraction];
}
}  // namespace

std::optional<double> decimal_to_double(std::string_view numeral) {
  if (auto quick = short_decimal_to_double(numeral)) return quick;
  const char* first = numeral.data();
  const char* last = first + numeral.size();
  double value = 0.0;
  auto res = std::from_chars(first, last, value);
  // A result without the out-of-range error is returned unless it is infinite, in which case it
  // counts as too large.
  if (res.ec != std::errc::result_out_of_range) {
    if (std::isinf(value)) return std::nullopt;
    return value;
  }
  // Out of range either way: overflow or underflow, by the decimal exponent
  // of the first significant digit.
  long int_digits = 0, leading_frac_zeros = 0;
  bool seen_nonzero = false, in_frac = false;
  const char* p = first;
  for (; p < last && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      in_frac = true;
    } else if (!in_frac) {
      if (*p != '0' || seen_nonzero) {
        ++int_digits;
        seen_nonzero = true;
      }
    } else if (!seen_nonzero) {
      if (*p == '0') ++leading_frac_zeros;
      else seen_nonzero = true;
    }
  }
  long exp10 = 0;
  if (p < last) {
    std::string_view e(p + 1, static_cast<size_t>(last - p - 1));
    bool eneg = !e.empty() && e[0] == '-';
    if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
    for (char d : e) {
      exp10 = exp10 * 10 + (d - '0');
      // Accumulation stops once the exponent is far past any double range, so the long cannot
      // overflow.
      if (exp10 > 1000000) break;
    }
    if (eneg) exp10 = -exp10;
  }
  // Example: "1e400" has one integer digit and exp10 400, so the magnitude is 401 and the result
  // is none. "0.001e-400" has two leading fraction zeros, so the magnitude is -402 and the result
  // is 0.0.
  long magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exp10;
  if (magnitude > 0) return std::nullopt;
  return 0.0;
}

// Uses the same grammar as read_number, but builds no value and tracks no overflow.
bool Reader::skip_number() {
  const std::size_t n = text_.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(text_[i]) : kEnd; };
  if (at(pos_) == '-') ++pos_;
  int c = at(pos_);
  // pos_ advances only past a real byte, so it never passes the end of the text.
  if (c != kEnd) ++pos_;
  if (c == '0') {
    if (is_digit(at(pos_))) return fail_at_next("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(at(pos_))) ++pos_;
  } else {
    return fail("invalid number");
  }
  if (at(pos_) == '.') {
    ++pos_;
    std::size_t digits = 0;
    while (is_digit(at(pos_))) { ++pos_; ++digits; }
    if (digits == 0) return fail_at_next("invalid number");
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
    c = at(pos_);
    if (c != kEnd) ++pos_;
    if (!is_digit(c)) return fail("invalid number");
    while (is_digit(at(pos_))) ++pos_;
  }
  return true;
}

bool Reader::read_unsigned(std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  int c = peek();
  // Anything that cannot start a number is consumed by invalid_type and described as the found
  // value.
  if (c != '-' && !is_digit(c)) return invalid_type(expected);
  Number num;
  if (!read_number(num)) return false;
  switch (num.kind) {
    case Number::Kind::unsigned_int:
      if (num.u > max) return invalid_value(num.describe(), expected);
      out = num.u;
      return true;
    // Negative integers are numbers but out of range: "-1" gives "invalid value: integer `-1`,
    // expected u32".
    case Number::Kind::signed_int: return invalid_value(num.describe(), expected);
    case Number::Kind::floating: break;
  }
  // Floats, including integers too large for 64 bits, are an invalid type: "3.0" gives "invalid
  // type: floating point `3.0`, expected u32".
  return fail("invalid type: " + num.describe() + ", expected " + std::string(expected));
}

// ---------------------------------------------------------------- whole values

bool Reader::skip_value() {
  // A heap-grown string serves as the bracket stack, so nesting here is bounded only by memory and
  // depth_ is not touched.
  std::string frames;  // open brackets of the skipped value; any depth
  for (;;) {
    int c = peek();
    bool opened = false;
    switch (c) {
      case kEnd: return fail_at_next("EOF while parsing a value");
      case 'n': if (!read_ident("null")) return false; break;
      case 't': if (!read_ident("true")) return false; break;
      case 'f': if (!read_ident("false")) return false; break;
      case '"': bump(); if (!skip_string()) return false; break;
      case '[': case '{': bump(); frames.push_back(static_cast<char>(c)); opened = true; break;
      default:
        if (c == '-' || is_digit(c)) {
          if (!skip_number()) return false;
          break;
        }
        return fail_at_next("expected value");
    }
    // After an opening bracket: an immediate close, or the first member.
    bool need_member = false;
    if (opened) {
      char top = frames.back();
      int d = peek();
      if (d == kEnd) return fail_at_next(top == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (d == (top == '[' ? ']' : '}')) {
        bump();
        frames.pop_back();
      } else {
        need_member = true;
      }
    }
    // After a complete value, brackets are closed until a comma opens another member, or the
    // method returns once the stack is empty.
    while (!need_member) {
      if (frames.empty()) return true;
      char top = frames.back();
      int d = peek();
      if (d == ',') {
        bump();
        need_member = true;
      } else if (d == (top == '[' ? ']' : '}')) {
        bump();
        frames.pop_back();
      } else if (d == kEnd) {
        return fail_at_next(top == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      } else {
        return fail_at_next(top == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
    }
    // Each object member needs a string key and a colon before the next pass of the loop scans its
    // value.
    if (frames.back() == '{') {
      int d = peek();
      if (d == kEnd) return fail_at_next("EOF while parsing an object");
      if (d != '"') return fail_at_next("key must be a string");
      bump();
      if (!skip_string()) return false;
      if (!expect_colon()) return false;
    }
  }
}

bool Reader::invalid_type(std::string_view expected) {
  int c = peek();
  std::string found;
  switch (c) {
    case kEnd: return fail_at_next("EOF while parsing a value");
    // Each case consumes the whole found value, so the error column points at that value's last
    // byte.
    case 'n': if (!read_ident("null")) return false; found = "null"; break;
    case 't': if (!read_ident("true")) return false; found = describe_bool(true); break;
    case 'f': if (!read_ident("false")) return false; found = describe_bool(false); break;
    case '"': {
      std::string_view s;
      if (!read_string_view(s)) return false;
      found = describe_string(s);
      break;
    }
    case '[': if (!skip_value()) return false; found = "sequence"; break;
    case '{': if (!skip_value()) return false; found = "map"; break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_at_next("expected value");
      Number num;
      if (!read_number(num)) return false;
      found = num.describe();
    }
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

bool Reader::invalid_value(std::string found, std::string_view expected) {
  return fail("invalid value: " + found + ", expected " + std::string(expected));
}

// ---------------------------------------------------------------- containers

bool Reader::enter() {
  // Each successful enter must be paired with leave when the container is done, or depth_ stays
  // raised for later containers.
  if (depth_ >= kMaxDepth) return fail_at_next("recursion limit exceeded");
  ++depth_;
  bump();
  return true;
}

bool Reader::next_element(bool& first, bool& has) {
  int c = peek();
  if (c == kEnd) return fail_at_next("EOF while parsing a list");
  if (c == ']') {
    has = false;
    return true;
  }
  if (first) {
    first = false;
    has = true;
    return true;
  }
  // After the first element each further one needs a comma: "[1 2]" fails here at the 2.
  if (c != ',') return fail_at_next("expected `,` or `]`");
  bump();
  int d = peek();
  // Example: "[1,]" fails at the ].
  if (d == ']') return fail_at_next("trailing comma");
  if (d == kEnd) return fail_at_next("EOF while parsing a value");
  has = true;
  return true;
}

bool Reader::next_key(bool& first, bool& has, std::string_view& key) {
  int c = peek();
  if (c == '}') {
    has = false;
    return true;
  }
  // A comma is taken only after the first member. A comma right after '{' falls through to the key
  // check and fails with "key must be a string".
  if (c == ',' && !first) {
    bump();
    c = peek();
  } else if (c == kEnd) {
    return fail_at_next("EOF while parsing an object");
  } else if (first) {
    first = false;
  } else {
    return fail_at_next("expected `,` or `}`");
  }
  if (c == '"') {
    has = true;
    bump();
    // Keys are read like string values, so the key view has the same lifetime as one from
    // read_string_view.
    return parse_string(key);
  }
  if (c == '}') return fail_at_next("trailing comma");
  if (c == kEnd) return fail_at_next("EOF while parsing a value");
  return fail_at_next("key must be a string");
}

bool Reader::expect_colon() {
  int c = peek();
  if (c == ':') {
    bump();
    return true;
  }
  if (c == kEnd) return fail_at_next("EOF while parsing an object");
  return fail_at_next("expected `:`");
}

bool Reader::end_array_form() {
  int c = peek();
  if (c == ']') {
    bump();
    return true;
  }
  if (c == kEnd) return fail_at_next("EOF while parsing a list");
  // A comma here means more elements follow than the record takes. Only a comma followed directly
  // by ']' is reported as a trailing comma.
  if (c == ',') {
    bump();
    if (peek() == ']') return fail_at_next("trailing comma");
  }
  return fail_at_next("trailing characters");
}

bool Reader::end_document() {
  // peek skips trailing white space, so only white space may follow the document.
  if (peek() == kEnd) return true;
  return fail_at_next("trailing characters");
}

}  // namespace pelmar::json
