/*
 * Serializes command answers into compact JSON with a JsonWriter that writes into a string. Store
 * and user objects use the shared service writers, so the page sees the same shapes the service
 * uses.
 */
#include "agent/page_replies.hpp"

#include "api/service_readers.hpp"
#include "json/writer.hpp"

namespace pelmar {
namespace {

using Out = json::JsonWriter;

}  // namespace

void write_saved_printer(std::string& out, const SavedPrinter& p) {
  Out o(out);
  write_saved_printer_object(o, p);
}

std::string write_store_list(std::span<const StoreResponse> stores) {
  std::string s;
  Out o(s);
  service_specs::write_stores(o, stores);
  return s;
}

std::string write_saved_printer_reply(const SavedPrinter& printer) {
  std::string s;
  write_saved_printer(s, printer);
  return s;
}

std::string write_default_printer_reply(const std::optional<SavedPrinter>& printer) {
  // With no default printer the answer is the JSON literal null rather than an empty object.
  return printer ? write_saved_printer_reply(*printer) : std::string("null");
}

std::string write_session_summary(const SessionSummary& summary) {
  std::string s;
  Out o(s);
  o.begin_object();
  o.member("authenticated", summary.authenticated);
  o.member("registered", summary.registered);
  // The user key is always written, holding null when there is no user.
  o.key("user");
  if (summary.user) {
    write_user_object(o, *summary.user);
  } else {
    o.null();
  }
  o.member("tenant_id", summary.tenant_id);
  o.member("store_id", summary.store_id);
  o.member("agent_id", summary.agent_id);
  o.member("store_name", summary.store_name);
  o.end_object();
  return s;
}

std::string write_worker_status(const WorkerStatusSnapshot& status) {
  std::string s;
  Out o(s);
  o.begin_object();
  // Keys are written in the fixed order state, message, last_printed_order.
  o.member("state", status.state);
  o.member("message", status.message);
  o.member("last_printed_order", status.last_printed_order);
  o.end_object();
  return s;
}

}  // namespace pelmar
