/*
 * UTF-8 checking, repair and conversion, and the escaping that shows text on the console.
 * scan_utf8 alone judges well-formedness: is_valid_utf8 walks it to the end, and to_valid_utf8
 * copies each well-formed character and writes one U+FFFD per ill-formed subpart it reports.
 * next_code_point decodes without checks, so shown_text checks validity first and escapes bytes
 * otherwise. Visibility comes from the generated tables through is_visible_char.
 */
#include "core/unicode.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "core/unicode_tables.hpp"

namespace pelmar {

namespace {

// The length of the well-formed character at `i` (1 for ASCII), or, when
// none starts there, of the maximal subpart of an ill-formed one (at least 1):
// the bytes that one U+FFFD stands for.
std::size_t scan_utf8(std::string_view s, std::size_t i, bool& well_formed) {
  const auto lead = static_cast<unsigned char>(s[i]);
  well_formed = lead < 0x80;
  if (well_formed) return 1;
  std::size_t len;
  // Leads E0, ED, F0 and F4 narrow the second byte to rule out overlong forms, surrogates and
  // values past U+10FFFF; later bytes reset to 80..BF.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // C0, C1, F5 and up, and stray continuation bytes reach the final else as a one-byte subpart.
  if (lead >= 0xC2 && lead <= 0xDF) len = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) len = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
  else if (lead >= 0xF0 && lead <= 0xF4) len = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
  else return 1;
  for (std::size_t k = 1; k < len; ++k) {
    // Cut off by the end: the k bytes seen form one subpart, so E2 82 at the end returns 2.
    if (i + k >= s.size()) return k;
    const auto b = static_cast<unsigned char>(s[i + k]);
    // The bad byte is not consumed: E2 41 returns 1, and 41 is then read as ASCII.
    if (b < low || b > high) return k;
    low = 0x80, high = 0xBF;
  }
  well_formed = true;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    bool ok;
    i += scan_utf8(s, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // Eight bytes of slack, since each U+FFFD takes three bytes.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    bool ok;
    const std::size_t n = scan_utf8(s, i, ok);
    if (ok) out.append(s, i, n);
    else append_utf8(out, 0xFFFD);
    i += n;
  }
  return out;
}

char32_t next_code_point(std::string_view s, size_t& pos) {
  auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) { ++pos; return c; }
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // The lead keeps 5, 4 or 3 payload bits and each continuation adds 6: C3 A9 gives 0x03 << 6 |
  // 0x29 = 0xE9.
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len && pos + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  // Length is chosen by magnitude: U+FFFD is below 0x10000 and becomes EF BF BD.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_visible_char(char32_t c) { return unicode_tables::is_visible(c); }

std::string utf16_to_utf8_lossy(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // A high then low surrogate combine: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = next_code_point(s, pos);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

void append_shown(std::string& out, char32_t c) {
  switch (c) {
    // These four get short escapes before the visibility test.
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case 0: out += "\\0"; return;
    default: break;
  }
  if (is_visible_char(c))
    append_utf8(out, c);
  else
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
}

std::string shown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (!is_valid_utf8(text)) {
    // Invalid text is shown byte by byte: ASCII bytes still escape controls, and 0xFF becomes
    // \x{ff}.
    for (unsigned char b : text) {
      if (b < 0x80)
        append_shown(out, b);
      else
        out += fmt::format("\\x{{{:x}}}", b);
    }
    return out;
  }
  for (size_t pos = 0; pos < text.size();) append_shown(out, next_code_point(text, pos));
  return out;
}

}  // namespace pelmar
