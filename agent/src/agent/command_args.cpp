#include "agent/command_args.hpp"

#include <fmt/format.h>

namespace pelmar {
namespace {

// How the JSON reader names a value of the wrong type.
std::string describe_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(v), expected);
}

std::string raw_body_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the call carried a raw byte body", command, key);
}

// The argument's value; none when the key is absent.
Result<const nlohmann::json*> lookup(const CommandCall& call, std::string_view key) {
  if (const auto* raw = std::get_if<RawBody>(&call.args); raw != nullptr) {
    return fail(invalid_args_text(key, call.name, raw_body_reason(call.name, key)));
  }
  const auto& obj = std::get<nlohmann::json>(call.args);
  if (!obj.is_object()) return fail(invalid_args_text(key, call.name, invalid_type(obj, "a map")));
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string not_managed(std::string_view key, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", key, command);
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Result<std::string> required_text_arg(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return fail(v.error());
  if (*v == nullptr) {
    return fail(invalid_args_text(key, call.name, fmt::format("command {} missing required key {}", call.name, key)));
  }
  if (!(*v)->is_string()) return fail(invalid_args_text(key, call.name, invalid_type(**v, "a string")));
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> optional_text_arg(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return fail(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>{};
  if (!(*v)->is_string()) return fail(invalid_args_text(key, call.name, invalid_type(**v, "a string")));
  return std::optional<std::string>{(*v)->get<std::string>()};
}

Result<PrinterDevice> printer_arg(const CommandCall& call) {
  if (std::holds_alternative<RawBody>(call.args)) {
    return fail(invalid_args_text("printer", call.name, raw_body_reason(call.name, "printer")));
  }
  return read_printer_argument(call.name, std::get<nlohmann::json>(call.args));
}

Result<SessionStore> session_state(const AgentContext& ctx, std::string_view command) {
  if (!ctx.session) return fail(not_managed("session", command));
  return *ctx.session;
}

Result<WorkerStatus> status_state(const AgentContext& ctx, std::string_view command) {
  if (!ctx.status) return fail(not_managed("status", command));
  return *ctx.status;
}

Result<PrinterSettingsStore> settings_state(const AgentContext& ctx, std::string_view command) {
  if (!ctx.settings) return fail(not_managed("settings", command));
  return *ctx.settings;
}

}  // namespace pelmar
