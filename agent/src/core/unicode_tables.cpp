/*
 * Character properties, full lower-casing and charset decoding from the generated arrays in
 * unicode_tables.inc. Property tests binary-search sorted ranges of code points. to_lower_full
 * applies the final-sigma rule itself and otherwise looks each character up in a sorted mapping of
 * up to three results. decode picks UTF-16, a 256-entry single-byte table, or repairs the bytes as
 * UTF-8.
 */
#include "core/unicode_tables.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "core/unicode.hpp"

namespace pelmar::unicode_tables {
namespace {

// Inclusive at both ends.
struct CodeRange {
  char32_t first;
  char32_t last;
};

// Only the first count entries of to are used.
struct LowerMapping {
  char32_t from;
  unsigned count;
  std::array<char32_t, 3> to;
};

struct SingleByteTable {
  std::string_view encoding;
  std::array<char16_t, 256> code_points;
};

#include "core/unicode_tables.inc"

// upper_bound finds the first range starting after c, so only the range before it can hold c; with
// ranges 09..0D and 20..20, 0B is held and 10 is not. This needs the ranges sorted by first and
// not overlapping.
template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                             [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

const LowerMapping* lower_mapping(char32_t c) {
  auto it = std::lower_bound(std::begin(kLower), std::end(kLower), c,
                             [](const LowerMapping& m, char32_t v) { return m.from < v; });
  // Exact match or null; characters without an entry pass through to_lower_full unchanged.
  return it != std::end(kLower) && it->from == c ? &*it : nullptr;
}

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

// Final_Sigma: a cased letter before (case-ignorable ones skipped), none after.
bool is_final_sigma(const std::vector<char32_t>& text, std::size_t at) {
  // Skips case-ignorable characters and answers whether the first other one is cased; running out
  // gives false.
  auto cased_in = [&](auto first, auto last) {
    for (; first != last; ++first) {
      if (is_case_ignorable(*first)) continue;
      return is_cased(*first);
    }
    return false;
  };
  const auto pos = text.begin() + static_cast<std::ptrdiff_t>(at);
  // The reverse iterator built from pos starts at the character before at. A Σ after a cased
  // letter with nothing cased after it is final; a lone Σ is not.
  return cased_in(std::make_reverse_iterator(pos), text.rend()) && !cased_in(pos + 1, text.end());
}

const SingleByteTable* single_byte_table(std::string_view encoding) {
  for (const auto& table : kSingleByteTables)
    if (table.encoding == encoding) return &table;
  return nullptr;
}

constexpr char32_t kReplacement = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // An odd last byte stays out of the pairs.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(big_endian ? a << 8 | b : b << 8 | a));
  }
  // A lone last byte is one replacement, together with a high surrogate
  // before it that it might have completed.
  const bool cut_short = bytes.size() % 2 != 0;
  // Bytes 3D D8 41 (little-endian) give unit D83D and a stray 41: the surrogate is dropped and one
  // U+FFFD stands for both.
  if (cut_short && !units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  std::string out = utf16_to_utf8_lossy(units);
  if (cut_short) append_utf8(out, kReplacement);
  return out;
}

}  // namespace

bool is_white_space(char32_t c) { return in_ranges(kWhiteSpace, c); }
bool is_visible(char32_t c) { return !in_ranges(kNotVisible, c); }
bool is_cased(char32_t c) { return in_ranges(kCased, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorable, c); }

std::string to_lower_full(std::string_view utf8) {
  std::vector<char32_t> text;
  // All code points are decoded first, because the sigma rule looks on both sides.
  for (std::size_t pos = 0; pos < utf8.size();) text.push_back(next_code_point(utf8, pos));
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kCapitalSigma && is_final_sigma(text, i)) {
      append_utf8(out, kFinalSigma);
    } else if (const LowerMapping* m = lower_mapping(text[i])) {
      for (unsigned k = 0; k < m->count; ++k) append_utf8(out, m->to[k]);
    } else {
      append_utf8(out, text[i]);
    }
  }
  return out;
}

bool can_decode(std::string_view encoding) {
  return encoding == "UTF-8" || encoding == "UTF-16LE" || encoding == "UTF-16BE" ||
         single_byte_table(encoding) != nullptr;
}

std::string decode(std::string_view bytes, std::string_view encoding) {
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  const SingleByteTable* table = single_byte_table(encoding);
  // Unknown names and UTF-8 itself arrive here: the bytes are repaired as UTF-8.
  if (table == nullptr) return to_valid_utf8(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) append_utf8(out, table->code_points[b]);
  return out;
}

std::span<const std::string_view> single_byte_encodings() {
  // Built once on first call and kept, so the returned span stays valid.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const auto& table : kSingleByteTables) list.push_back(table.encoding);
    return list;
  }();
  return names;
}

std::string_view source_version() { return kSourceVersion; }

}  // namespace pelmar::unicode_tables
