#pragma once
// The agent's record of one printer, as listed or as the page sends it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace pelmar {

struct PrinterDevice {
  std::optional<std::string> system_name;
  std::optional<std::string> product;
  std::optional<std::string> manufacturer;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial_number;
  std::uint8_t interface_number = 0;
  std::uint8_t endpoint_out = 0;
  std::optional<std::string> connection_type;
  std::optional<std::string> print_mode;
  std::optional<std::uint16_t> paper_width_mm;
  bool operator==(const PrinterDevice&) const = default;
};

// One parsed JSON value (object or array) as a PrinterDevice; the error is the
// reader's message without position.
Result<PrinterDevice> read_printer_device(const nlohmann::json& value);

// The "printer" key of a command's argument object. The error is the shell's
// whole invalid-argument text.
Result<PrinterDevice> read_printer_argument(std::string_view command, const nlohmann::json& args);

// Compact JSON list of the eleven keys per printer.
std::string write_printer_list(std::span<const PrinterDevice> printers);

// The printer's name: system_name when present (an empty text counts), else
// product; none without either. For the listed and the saved printer alike.
template <class Printer>
const std::optional<std::string>& system_or_product_name(const Printer& printer) {
  return printer.system_name ? printer.system_name : printer.product;
}

// The name shown on the console and compared when resolving: the one above,
// else "Impressora".
template <class Printer>
std::string printer_display_name(const Printer& printer) {
  return system_or_product_name(printer).value_or("Impressora");
}

}  // namespace pelmar
