#pragma once
// The JSON texts the page receives as the answers of its commands (compact).
#include <optional>
#include <span>
#include <string>

#include "agent/worker_status.hpp"
#include "api/service_records.hpp"
#include "printer/default_printer.hpp"

namespace pelmar {

// The page's view of the session: never a token.
struct SessionSummary {
  bool authenticated = false;
  bool registered = false;
  std::optional<UserResponse> user;
  std::optional<std::string> tenant_id;
  std::optional<std::string> store_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> store_name;
  bool operator==(const SessionSummary&) const = default;
};

std::string write_store_list(std::span<const StoreResponse> stores);
// Appends the nine-key object to `out`.
void write_saved_printer(std::string& out, const SavedPrinter& printer);
std::string write_saved_printer_reply(const SavedPrinter& printer);
std::string write_default_printer_reply(const std::optional<SavedPrinter>& printer);
std::string write_session_summary(const SessionSummary& summary);
std::string write_worker_status(const WorkerStatusSnapshot& status);

}  // namespace pelmar
