#pragma once
// Readers of values inside an already parsed JSON argument object (the page's
// command arguments). Messages carry no position.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace pelmar::json {

// null, boolean `true`, integer `5`, floating point `3.0`, string "x", sequence, map.
std::string describe_value(const nlohmann::json& value);

// "invalid type: <found>, expected <expected>"
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);

// "invalid args `key` for command `command`: reason"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Field conversions (the reason text on failure).
Result<std::string> text_value(const nlohmann::json& value);
Result<std::optional<std::string>> optional_text_value(const nlohmann::json& value);
Result<std::uint64_t> unsigned_value(const nlohmann::json& value, std::uint64_t max, std::string_view expected);

// Argument `key` of `command`: a text (missing: "command X missing required key K").
Result<std::string> required_text_arg(std::string_view command, const nlohmann::json& args, std::string_view key);
// Argument `key` of `command`: absent or null is none.
Result<std::optional<std::string>> optional_text_arg(std::string_view command, const nlohmann::json& args,
                                                     std::string_view key);

// Looks `key` up and converts it with `read` (Result<T>(const json&)); the
// error is the whole invalid-argument text.
template <class Read>
auto required_arg(std::string_view command, const nlohmann::json& args, std::string_view key, Read&& read)
    -> decltype(read(args)) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return fail(invalid_args_text(key, command,
                                  "command " + std::string(command) + " missing required key " + std::string(key)));
  auto v = read(*it);
  if (!v) return fail(invalid_args_text(key, command, v.error()));
  return v;
}

}  // namespace pelmar::json
