/*
 * Reads a PrinterDevice from a parsed nlohmann JSON argument and writes printer lists back, both
 * driven by the kFields table, which pairs each key with a setter and a writer. The setter is
 * picked at compile time from the member's type: optional text, or an unsigned number within its
 * type's range, where an optional member also takes null. An object is matched key by key. An
 * array is matched by position in table order, so the table's order is part of the accepted
 * format.
 */
#include "api/printer_device.hpp"

#include <array>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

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

// A whole number within U's range into the member (U, or an optional U where null is none).
template <auto Member, class U>
Status set_number(PrinterDevice& p, const Json& v) {
  // An optional member is recognized by its type not being U, and only then does null give none.
  if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(p.*Member)>, U>) {
    if (v.is_null()) {
      (p.*Member).reset();
      return {};
    }
  }
  // The bound is U's maximum, so for a std::uint16_t member 65535 is the largest value let
  // through.
  auto n = json::unsigned_value(v, std::numeric_limits<U>::max(), json::unsigned_name<U>());
  if (!n) return fail(n.error());
  p.*Member = static_cast<U>(*n);
  return {};
}

// The page's argument is read from its parsed value and the list is written
// from the same table: one key, one member.
struct PrinterField {
  std::string_view key;
  Setter set;
  void (*write)(json::JsonWriter&, const PrinterDevice&);
};

// The member's type decides how the page's value is read.
template <auto Member>
constexpr PrinterField printer_field(std::string_view key) {
  using T = std::remove_cvref_t<decltype(std::declval<PrinterDevice&>().*Member)>;
  Setter set = nullptr;
  if constexpr (std::is_same_v<T, std::optional<std::string>>) set = set_text<Member>;
  else if constexpr (std::is_same_v<T, std::optional<std::uint16_t>>) set = set_number<Member, std::uint16_t>;
  else set = set_number<Member, T>;
  return {key, set, [](json::JsonWriter& w, const PrinterDevice& p) { json::plain(w, p.*Member); }};
}

// This order fixes the positions of the array form and the key order of written objects.
constexpr std::array<PrinterField, 11> kFields{{
    printer_field<&PrinterDevice::system_name>("system_name"),
    printer_field<&PrinterDevice::product>("product"),
    printer_field<&PrinterDevice::manufacturer>("manufacturer"),
    printer_field<&PrinterDevice::vendor_id>("vendor_id"),
    printer_field<&PrinterDevice::product_id>("product_id"),
    printer_field<&PrinterDevice::serial_number>("serial_number"),
    printer_field<&PrinterDevice::interface_number>("interface_number"),
    printer_field<&PrinterDevice::endpoint_out>("endpoint_out"),
    printer_field<&PrinterDevice::connection_type>("connection_type"),
    printer_field<&PrinterDevice::print_mode>("print_mode"),
    printer_field<&PrinterDevice::paper_width_mm>("paper_width_mm"),
}};

}  // namespace

Result<PrinterDevice> read_printer_device(const Json& value) {
  PrinterDevice device;
  if (value.is_object()) {
    // The parsed object keeps its keys sorted: members are met in byte order.
    for (const auto& [key, member] : value.items()) {
      // A key that no entry matches is skipped, and a key that never appears leaves its member at
      // the default.
      for (const auto& f : kFields) {
        if (f.key != key) continue;
        if (auto s = f.set(device, member); !s) return fail(s.error());
        break;
      }
    }
    return device;
  }
  if (value.is_array()) {
    // Elements are applied before the length check, so with 12 elements a bad value among the
    // first 11 is reported instead of the length. A shorter array leaves the remaining members at
    // their defaults.
    for (std::size_t i = 0; i < value.size() && i < kFields.size(); ++i)
      if (auto s = kFields[i].set(device, value[i]); !s) return fail(s.error());
    if (value.size() > kFields.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    return device;
  }
  return fail(json::invalid_type_text(value, "struct PrinterDevice"));
}

// The device must come under the key printer of the command's arguments.
Result<PrinterDevice> read_printer_argument(std::string_view command, const Json& args) {
  return json::required_arg(command, args, "printer", [](const Json& v) { return read_printer_device(v); });
}

std::string write_printer_list(std::span<const PrinterDevice> printers) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_array();
  // Objects are written with keys in kFields order, not in the sorted order met when reading.
  for (const auto& p : printers) json::write_object(w, kFields, p);
  w.end_array();
  return out;
}

}  // namespace pelmar
