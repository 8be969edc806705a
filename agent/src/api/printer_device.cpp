#include "api/printer_device.hpp"

#include <array>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "json/args.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace pelmar {
namespace {

using Json = nlohmann::json;
using Setter = Status (*)(PrinterDevice&, const Json&);

template <auto Member>
Status set_text(PrinterDevice& p, const Json& v) {
  auto t = json::optional_text_value(v);
  if (!t) return fail(t.error());
  p.*Member = std::move(*t);
  return {};
}

template <auto Member, class U>
Status set_number(PrinterDevice& p, const Json& v) {
  auto n = json::unsigned_value(v, std::numeric_limits<U>::max(), json::unsigned_name<U>());
  if (!n) return fail(n.error());
  p.*Member = static_cast<U>(*n);
  return {};
}

Status set_paper_width(PrinterDevice& p, const Json& v) {
  if (v.is_null()) {
    p.paper_width_mm.reset();
    return {};
  }
  auto n = json::unsigned_value(v, 65535, "u16");
  if (!n) return fail(n.error());
  p.paper_width_mm = static_cast<std::uint16_t>(*n);
  return {};
}

struct PrinterField {
  std::string_view key;
  Setter set;
};

const std::array<PrinterField, 11> kFields{{
    {"system_name", set_text<&PrinterDevice::system_name>},
    {"product", set_text<&PrinterDevice::product>},
    {"manufacturer", set_text<&PrinterDevice::manufacturer>},
    {"vendor_id", set_number<&PrinterDevice::vendor_id, std::uint16_t>},
    {"product_id", set_number<&PrinterDevice::product_id, std::uint16_t>},
    {"serial_number", set_text<&PrinterDevice::serial_number>},
    {"interface_number", set_number<&PrinterDevice::interface_number, std::uint8_t>},
    {"endpoint_out", set_number<&PrinterDevice::endpoint_out, std::uint8_t>},
    {"connection_type", set_text<&PrinterDevice::connection_type>},
    {"print_mode", set_text<&PrinterDevice::print_mode>},
    {"paper_width_mm", set_paper_width},
}};

}  // namespace

Result<PrinterDevice> read_printer_device(const Json& value) {
  PrinterDevice device;
  if (value.is_object()) {
    // The parsed object keeps its keys sorted: members are met in byte order.
    for (const auto& [key, member] : value.items()) {
      for (const auto& f : kFields) {
        if (f.key != key) continue;
        if (auto s = f.set(device, member); !s) return fail(s.error());
        break;
      }
    }
    return device;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size() && i < kFields.size(); ++i)
      if (auto s = kFields[i].set(device, value[i]); !s) return fail(s.error());
    if (value.size() > kFields.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    return device;
  }
  return fail(json::invalid_type_text(value, "struct PrinterDevice"));
}

Result<PrinterDevice> read_printer_argument(std::string_view command, const Json& args) {
  return json::required_arg(command, args, "printer", [](const Json& v) { return read_printer_device(v); });
}

std::string write_printer_list(std::span<const PrinterDevice> printers) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_array();
  for (const auto& p : printers) {
    w.begin_object();
    w.member("system_name", p.system_name);
    w.member("product", p.product);
    w.member("manufacturer", p.manufacturer);
    w.member("vendor_id", p.vendor_id);
    w.member("product_id", p.product_id);
    w.member("serial_number", p.serial_number);
    w.member("interface_number", p.interface_number);
    w.member("endpoint_out", p.endpoint_out);
    w.member("connection_type", p.connection_type);
    w.member("print_mode", p.print_mode);
    w.member("paper_width_mm", p.paper_width_mm);
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace pelmar
