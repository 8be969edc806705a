// The character data and charset decoding of core/unicode.hpp on Windows:
// Debian has no ICU for MinGW, so they come from tables generated out of ICU.
#include "core/unicode.hpp"
#include "platform/tables/unicode_tables.hpp"

namespace pelmar {

bool is_unicode_white_space(char32_t c) { return unicode_tables::is_white_space(c); }
std::string to_lower_full(std::string_view text) { return unicode_tables::to_lower_full(text); }
bool is_visible_char(char32_t c) { return unicode_tables::is_visible(c); }
bool can_decode_charset(std::string_view encoding) { return unicode_tables::can_decode(encoding); }
std::string decode_charset(std::string_view bytes, std::string_view encoding) {
  return unicode_tables::decode(bytes, encoding);
}

}  // namespace pelmar
