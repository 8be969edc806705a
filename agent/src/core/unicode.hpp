#pragma once
// UTF-8 helpers shared by the readers, the receipts and the printer names.
// Character data that needs ICU (white space, case, charsets) is the
// platform's Unicode service: platform/unicode.hpp.
#include <string>
#include <string_view>

namespace pelmar {

bool is_valid_utf8(std::string_view bytes);

// The bytes as valid UTF-8: each ill-formed sequence becomes U+FFFD, one for
// each maximal subpart, as ICU and the Encoding Standard's decoder read it;
// valid text comes back unchanged. Every text passes through this where it
// leaves the program (JSON, console lines).
std::string to_valid_utf8(std::string_view bytes);

// False for what does not print on its own: controls, format characters,
// line and paragraph separators, space separators other than U+0020,
// surrogates, private use, unassigned code points, and grapheme extenders.
// From the generated tables (core/unicode_tables.hpp): the same answer on
// every build.
bool is_visible_char(char32_t c);

// UTF-16 to UTF-8, unpaired surrogates replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// UTF-8 (assumed valid) to UTF-16.
std::u16string utf8_to_utf16(std::string_view text);

// Decodes the next scalar value of valid UTF-8 at `pos`, advancing it.
char32_t next_code_point(std::string_view text, size_t& pos);

// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

// Appends `c`, or, when it does not print on its own (is_visible_char), its
// escape: \n, \r, \t, \0 or \u{hex}. The readers' value descriptions and
// the console lines show characters this way.
void append_shown(std::string& out, char32_t c);

// The text with append_shown applied to each character; a text that is not
// UTF-8 shows each byte from 0x80 up as \x{hex}.
std::string shown_text(std::string_view text);

}  // namespace pelmar
