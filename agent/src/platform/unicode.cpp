/*
 * Trims white space by code point, so multi-byte Unicode spaces are cut as well as ASCII ones.
 */
#include "platform/unicode.hpp"

#include "core/unicode.hpp"

namespace pelmar {

std::string_view trim_unicode_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t p = start;
    if (!is_unicode_white_space(next_code_point(s, p))) break;
    start = p;
  }
  size_t end = start;  // end of the last non-white character
  size_t p = start;
  while (p < s.size()) {
    char32_t c = next_code_point(s, p);
    // end moves past each non-white character, so trailing white space stays outside the result.
    if (!is_unicode_white_space(c)) end = p;
  }
  return s.substr(start, end - start);
}

}  // namespace pelmar
