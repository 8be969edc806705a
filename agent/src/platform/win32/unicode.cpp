// The Unicode service on Windows: Debian has no ICU for MinGW, so it comes
// from tables generated out of ICU.
#include "platform/unicode.hpp"

#include "core/unicode_tables.hpp"

namespace pelmar {

bool is_unicode_white_space(char32_t c) { return unicode_tables::is_white_space(c); }
std::string to_lower_full(std::string_view text) { return unicode_tables::to_lower_full(text); }
bool can_decode_charset(std::string_view encoding) { return unicode_tables::can_decode(encoding); }
std::string decode_charset(std::string_view bytes, std::string_view encoding) {
  return unicode_tables::decode(bytes, encoding);
}

}  // namespace pelmar
