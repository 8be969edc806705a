#include "agent/page_replies.hpp"

#include <fmt/format.h>

namespace pelmar {
namespace {

// Compact JSON output: members are written in call order, commas placed as needed.
class Out {
 public:
  explicit Out(std::string& s) : s_(s) {}
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k) {
    separate();
    string_body(k);
    s_.push_back(':');
    after_key_ = true;
  }
  void text(std::string_view v) {
    separate();
    string_body(v);
  }
  void text(const std::string& v) { text(std::string_view(v)); }
  void text(const char* v) { text(std::string_view(v)); }
  void text(const std::optional<std::string>& v) { v ? text(std::string_view(*v)) : null(); }
  void number(long long v) {
    separate();
    s_ += fmt::format("{}", v);
  }
  template <class N>
  void number(const std::optional<N>& v) {
    v ? number(static_cast<long long>(*v)) : null();
  }
  void boolean(bool v) {
    separate();
    s_ += v ? "true" : "false";
  }
  void null() {
    separate();
    s_ += "null";
  }

 private:
  void open(char c) {
    separate();
    s_.push_back(c);
    first_ = true;
  }
  void close(char c) {
    s_.push_back(c);
    first_ = false;
  }
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) s_.push_back(',');
    first_ = false;
  }
  void string_body(std::string_view v) {
    s_.push_back('"');
    for (unsigned char c : v) {
      switch (c) {
        case '"': s_ += "\\\""; break;
        case '\\': s_ += "\\\\"; break;
        case '\b': s_ += "\\b"; break;
        case '\f': s_ += "\\f"; break;
        case '\n': s_ += "\\n"; break;
        case '\r': s_ += "\\r"; break;
        case '\t': s_ += "\\t"; break;
        default:
          if (c < 0x20) {
            s_ += fmt::format("\\u{:04x}", c);
          } else {
            s_.push_back(static_cast<char>(c));
          }
      }
    }
    s_.push_back('"');
  }

  std::string& s_;
  bool first_ = true;
  bool after_key_ = false;
};

void saved_printer_members(Out& o, const SavedPrinter& p) {
  o.begin_object();
  o.key("system_name"), o.text(p.system_name);
  o.key("connection_type"), o.text(p.connection_type);
  o.key("print_mode"), o.text(p.print_mode);
  o.key("paper_width_mm"), o.number(p.paper_width_mm);
  o.key("vendor_id"), o.number(p.vendor_id);
  o.key("product_id"), o.number(p.product_id);
  o.key("serial_number"), o.text(p.serial_number);
  o.key("manufacturer"), o.text(p.manufacturer);
  o.key("product"), o.text(p.product);
  o.end_object();
}

}  // namespace

std::string write_store_list(std::span<const StoreResponse> stores) {
  std::string s;
  Out o(s);
  o.begin_array();
  for (const auto& store : stores) {
    o.begin_object();
    o.key("id"), o.text(store.id);
    o.key("tenantId"), o.text(store.tenantId);
    o.key("name"), o.text(store.name);
    o.end_object();
  }
  o.end_array();
  return s;
}

void write_saved_printer(std::string& out, const SavedPrinter& printer) {
  Out o(out);
  saved_printer_members(o, printer);
}

std::string write_saved_printer_reply(const SavedPrinter& printer) {
  std::string s;
  write_saved_printer(s, printer);
  return s;
}

std::string write_default_printer_reply(const std::optional<SavedPrinter>& printer) {
  return printer ? write_saved_printer_reply(*printer) : std::string("null");
}

std::string write_session_summary(const SessionSummary& summary) {
  std::string s;
  Out o(s);
  o.begin_object();
  o.key("authenticated"), o.boolean(summary.authenticated);
  o.key("registered"), o.boolean(summary.registered);
  o.key("user");
  if (summary.user) {
    o.begin_object();
    o.key("id"), o.text(summary.user->id);
    o.key("name"), o.text(summary.user->name);
    o.key("email"), o.text(summary.user->email);
    o.end_object();
  } else {
    o.null();
  }
  o.key("tenant_id"), o.text(summary.tenant_id);
  o.key("store_id"), o.text(summary.store_id);
  o.key("agent_id"), o.text(summary.agent_id);
  o.key("store_name"), o.text(summary.store_name);
  o.end_object();
  return s;
}

std::string write_worker_status(const WorkerStatusSnapshot& status) {
  std::string s;
  Out o(s);
  o.begin_object();
  o.key("state"), o.text(status.state);
  o.key("message"), o.text(status.message);
  o.key("last_printed_order"), o.text(status.last_printed_order);
  o.end_object();
  return s;
}

}  // namespace pelmar
