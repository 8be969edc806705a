#pragma once
// What the command handler reaches: the shared states registered by whoever
// starts the agent, the run time for the asynchronous commands, the platform
// and the address of the service.
#include <optional>
#include <string>

#include "agent/session_store.hpp"
#include "agent/worker_status.hpp"
#include "platform/platform.hpp"
#include "printer/default_printer.hpp"

namespace pelmar {

class Runtime;

struct AgentContext {
  Runtime* runtime = nullptr;  // owned by the starter; outlives every task
  Platform platform;
  std::string api_base_url;
  // Registered once each, before the first command arrives.
  std::optional<SessionStore> session;
  std::optional<WorkerStatus> status;
  std::optional<PrinterSettingsStore> settings;
};

}  // namespace pelmar
