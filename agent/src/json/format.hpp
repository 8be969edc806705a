#pragma once
// Texts the readers put into their messages: numbers as people read them and
// the description of a value that was not what a reader takes.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmar::json {

// Shortest round-trip digits, never an exponent, ".0" added when there is no
// decimal point; "NaN", "inf", "-inf" for the non-finite values.
std::string display_float(double value);

// Shortest round-trip digits as compact JSON writes a float: plain decimals
// for moderate magnitudes ("3.0", "0.001"), an exponent otherwise ("1e20").
void append_json_float(std::string& out, double value);

// Found-value descriptions of invalid-type and invalid-value errors.
std::string describe_unsigned(std::uint64_t value);   // integer `5`
std::string describe_signed(std::int64_t value);      // integer `-1`
std::string describe_float(double value);             // floating point `3.0`
std::string describe_string(std::string_view text);   // string "x" (escaped for reading)

// The text in double quotes with quotes, backslashes and characters that do
// not print escaped; other letters as they are. Bytes that are not UTF-8 show
// as \x{hex}.
std::string quote_escaped(std::string_view text);
std::string describe_bool(bool value);                // boolean `true`

}  // namespace pelmar::json
