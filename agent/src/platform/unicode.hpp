#pragma once
// The platform's Unicode service: character data and charset decoding. Pure
// functions with the same results on every build; each platform links its
// own implementation (ICU on Linux, platform/linux/icu_unicode.cpp; the
// generated tables on Windows, platform/win32/unicode.cpp).
#include <string>
#include <string_view>

namespace pelmar {

// Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// Unicode default full lower-case mapping, locale-independent (final sigma applies).
std::string to_lower_full(std::string_view text);

// Whether decode_charset knows the encoding (an Encoding Standard name such
// as "Shift_JIS" or "ISO-8859-2").
bool can_decode_charset(std::string_view encoding);

// The bytes read in that encoding as UTF-8, every malformed sequence as
// U+FFFD; read as UTF-8 when the encoding is unknown.
std::string decode_charset(std::string_view bytes, std::string_view encoding);

}  // namespace pelmar
