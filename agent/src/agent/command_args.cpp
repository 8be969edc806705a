/*
 * Pulls typed arguments and registered states out of a command call for the command bodies. Each
 * argument reader first refuses a raw byte body and otherwise hands the JSON object, with the
 * command's name, to the JSON argument readers. Each state reader returns the store registered in
 * the context, or fails with a text naming the field and the command when that store was never
 * registered.
 */
#include "agent/command_args.hpp"

#include <fmt/format.h>

#include "json/args.hpp"

namespace pelmar {
namespace {

// No command takes its arguments from a raw body.
std::string raw_body_text(const CommandCall& call, std::string_view key) {
  return json::invalid_args_text(
      key, call.name,
      fmt::format("command {} expected a value for key {} but the call carried a raw byte body", call.name, key));
}

// For example, key session on command logout gives: state not managed for field `session` on
// command `logout`.
std::string not_managed(std::string_view key, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", key, command);
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Result<std::string> required_text_arg(const CommandCall& call, std::string_view key) {
  // The raw-body check comes first, so the std::get below only ever runs on the JSON alternative.
  if (std::holds_alternative<RawBody>(call.args)) return fail(raw_body_text(call, key));
  return json::required_text_arg(call.name, std::get<nlohmann::json>(call.args), key);
}

Result<std::optional<std::string>> optional_text_arg(const CommandCall& call, std::string_view key) {
  if (std::holds_alternative<RawBody>(call.args)) return fail(raw_body_text(call, key));
  return json::optional_text_arg(call.name, std::get<nlohmann::json>(call.args), key);
}

Result<PrinterDevice> printer_arg(const CommandCall& call) {
  if (std::holds_alternative<RawBody>(call.args)) return fail(raw_body_text(call, "printer"));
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
