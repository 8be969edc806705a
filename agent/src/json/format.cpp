/*
 * Formats doubles and JSON values as text for error messages and for compact JSON output. Both
 * float formatters get the shortest round-trip digits from std::to_chars through shortest_digits.
 * Both then let append_finite write the sign and the zero case, and they differ only in where the
 * digits and the decimal point go. quote_escaped and the describe_* functions build the "found"
 * half of invalid-type and invalid-value messages.
 */
#include "json/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/unicode.hpp"

namespace pelmar::json {
namespace {

// Shortest round-trip digits of a finite, non-zero |value| and the decimal
// exponent of the first digit: value = 0.d1d2d3... * 10^(point).
struct Digits {
  std::string digits;
  int point = 0;
};

Digits shortest_digits(double value) {
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back to the same
  // double, e.g. 1234.5 as "1.2345e+03". The absolute value is taken because append_finite writes
  // the sign.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  Digits d;
  size_t e = s.find('e');
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') d.digits.push_back(s[i]);
  int exp = 0;
  // from_chars does not accept a leading '+', so that byte is stepped over. For "e+03", exp is 3,
  // and point becomes 4 for digits "12345".
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.point = exp + 1;
  return d;
}

// The digits without an exponent: "0.00ddd", "ddd00.0" or "dd.ddd".
void append_plain(std::string& out, const Digits& d) {
  const int n = static_cast<int>(d.digits.size());
  // Examples: digits "15" with point -2 give "0.0015". Digits "1" with point 3 give "100.0".
  // Digits "12345" with point 4 give "1234.5".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - n), '0');
    out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<size_t>(d.point));
  }
}

// The sign and the zero of a finite value; the digits of any other.
template <class AppendDigits>
void append_finite(std::string& out, double value, AppendDigits&& append_digits) {
  // signbit keeps the sign of -0.0, so it prints as "-0.0".
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out += "0.0";
    return;
  }
  append_digits(shortest_digits(value));
}

}  // namespace

std::string display_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  append_finite(out, value, [&](const Digits& d) { append_plain(out, d); });
  return out;
}

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_finite(out, value, [&](const Digits& d) {
    // Plain decimals for moderate magnitudes, an exponent otherwise.
    if (d.point > -5 && d.point <= 16) {
      append_plain(out, d);
      return;
    }
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out.push_back('e');
    out += std::to_string(d.point - 1);
  });
}

std::string describe_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string describe_signed(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string describe_float(double value) { return "floating point `" + display_float(value) + "`"; }
std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_string(std::string_view text) { return "string " + quote_escaped(text); }

std::string quote_escaped(std::string_view text) {
  const bool utf8 = is_valid_utf8(text);
  std::string out = "\"";
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    char32_t c;
    // Valid UTF-8 text is decoded code point by code point. Otherwise only ASCII bytes are taken
    // as characters, and each byte of 0x80 or above is written as its hex value, e.g. 0xFF as
    // "\x{ff}".
    if (utf8 || byte < 0x80) {
      c = utf8 ? next_code_point(text, pos) : text[pos++];
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(byte));
      out += buf;
      ++pos;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      // append_shown decides how every character other than the quote and the backslash is
      // written.
      default: append_shown(out, c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace pelmar::json
