#pragma once
// Texts of the C library (strerror and the like) come in the encoding of the
// process's locale, which need not be UTF-8 (a pt_BR.ISO-8859-1 system gives
// "Permiss\xE3o negada"). ICU's converters read them (icu_unicode.cpp).
#include <string>
#include <string_view>

namespace pelmar {

// The text read in the locale's character set (LC_CTYPE) as UTF-8; what that
// character set cannot read becomes U+FFFD.
std::string locale_text_to_utf8(std::string_view text);

}  // namespace pelmar
