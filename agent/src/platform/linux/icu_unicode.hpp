#pragma once
// ICU's own answer for the character data that every build takes from the
// generated tables (core/unicode_tables.hpp): what the table generator
// writes and what the tests check the tables against.

namespace pelmar {

// See is_visible_char (core/unicode.hpp).
bool icu_is_visible_char(char32_t c);

}  // namespace pelmar
