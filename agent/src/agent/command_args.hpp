#pragma once
// Taking a command's arguments and states out of its call; every refusal is
// the shell's own English text.
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_context.hpp"
#include "agent/command_call.hpp"
#include "api/printer_device.hpp"
#include "core/result.hpp"

namespace pelmar {

std::string command_not_found_text(std::string_view name);

// A present JSON string.
Result<std::string> required_text_arg(const CommandCall& call, std::string_view key);
// Absent or null: none; a JSON string: the text.
Result<std::optional<std::string>> optional_text_arg(const CommandCall& call, std::string_view key);
Result<PrinterDevice> printer_arg(const CommandCall& call);

Result<SessionStore> session_state(const AgentContext& ctx, std::string_view command);
Result<WorkerStatus> status_state(const AgentContext& ctx, std::string_view command);
Result<PrinterSettingsStore> settings_state(const AgentContext& ctx, std::string_view command);

}  // namespace pelmar
