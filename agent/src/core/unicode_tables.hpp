#pragma once
// Unicode character data and charset decoding from tables generated out of
// ICU (tools/unicode_tables): the visibility data of every build, and the
// Windows build's Unicode service (Debian has no ICU for MinGW). The Linux
// tests check every table against ICU itself.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelmar::unicode_tables {

bool is_white_space(char32_t c);
bool is_visible(char32_t c);
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// Full lower-case mapping, root locale, with the final-sigma rule.
std::string to_lower_full(std::string_view utf8);

// Encodings decoded here: UTF-8, UTF-16LE/BE and the single-byte tables.
bool can_decode(std::string_view encoding);
// The bytes read as UTF-8 when the encoding is not one of them.
std::string decode(std::string_view bytes, std::string_view encoding);

// Names of the single-byte encodings that have a table.
std::span<const std::string_view> single_byte_encodings();

// The ICU version the tables were generated from.
std::string_view source_version();

}  // namespace pelmar::unicode_tables
