#pragma once
// UTF-8 helpers shared by the readers, the receipts and the printer names.
#include <string>
#include <string_view>

namespace pelmar {

bool is_valid_utf8(std::string_view bytes);

// Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// Unicode default full lower-case mapping, locale-independent (final sigma applies).
std::string to_lower_full(std::string_view text);

// UTF-16 to UTF-8, unpaired surrogates replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// UTF-8 (assumed valid) to UTF-16.
std::u16string utf8_to_utf16(std::string_view text);

// Decodes the next scalar value of valid UTF-8 at `pos`, advancing it.
char32_t next_code_point(std::string_view text, size_t& pos);

// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace pelmar
