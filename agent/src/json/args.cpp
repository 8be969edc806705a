/*
 * Turns values inside an already parsed nlohmann::json argument object into typed results. The
 * error texts describe the found value in the same words the streaming reader uses. The value
 * converters (text_value, optional_text_value, unsigned_value) return only the reason for a
 * failure. The *_arg functions look a key up in the argument object and wrap that reason with
 * invalid_args_text, so the message names both the key and the command.
 */
#include "json/args.hpp"

#include "json/format.hpp"

namespace pelmar::json {

std::string describe_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return describe_bool(value.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return describe_unsigned(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return describe_signed(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return describe_float(value.get<double>());
    case nlohmann::json::value_t::string: return describe_string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Binary and discarded values are the value types left for this case.
    default: return "bytes";
  }
}

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Result<std::string> text_value(const nlohmann::json& value) {
  if (!value.is_string()) return fail(invalid_type_text(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>> optional_text_value(const nlohmann::json& value) {
  // Null is accepted here as none, while text_value rejects null as an invalid type.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return fail(invalid_type_text(value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::uint64_t> unsigned_value(const nlohmann::json& value, std::uint64_t max, std::string_view expected) {
  // A value built in code may hold a whole number as signed; the parser holds
  // every non-negative one as unsigned. Both read the same.
  if (value.is_number_integer()) {
    // Example: a value built in code as json(-1) is stored signed, so negative is true and the
    // result is "invalid value: integer `-1`, expected <expected>". A parsed 7 is unsigned and
    // passes whenever max is at least 7.
    const bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    if (negative || value.get<std::uint64_t>() > max)
      return fail("invalid value: " + describe_value(value) + ", expected " + std::string(expected));
    return value.get<std::uint64_t>();
  }
  // Floats such as 3.0 are not integers here, so they are reported as an invalid type rather than
  // an invalid value.
  return fail(invalid_type_text(value, expected));
}

Result<std::string> required_text_arg(std::string_view command, const nlohmann::json& args, std::string_view key) {
  return required_arg(command, args, key, text_value);
}

Result<std::optional<std::string>> optional_text_arg(std::string_view command, const nlohmann::json& args,
                                                     std::string_view key) {
  // When args is not an object or the key is absent, the result is none instead of the missing-key
  // error that required_arg reports.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) return std::optional<std::string>();
  auto v = optional_text_value(*it);
  if (!v) return fail(invalid_args_text(key, command, v.error()));
  return v;
}

}  // namespace pelmar::json
