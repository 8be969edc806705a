#pragma once
// Printing a receipt as text drawn through the printer's driver.
#include <optional>
#include <string_view>
#include <vector>

#include "api/printer_device.hpp"
#include "core/result.hpp"
#include "platform/gdi.hpp"
#include "printer/document.hpp"

namespace pelmar {

// What one driver print holds, released on every way out once the device
// context exists.
struct DriverPrintContext {
  std::vector<GdiObject> fonts;  // accepted fonts, in creation order
  GdiDc device_context = nullptr;
  GdiObject initial_font = nullptr;  // what the first successful selection replaced
  bool document_started = false;
};

// The name the system's spooler knows the printer by: system_name, else product;
// none without either.
std::optional<std::string_view> system_printer_name(const PrinterDevice& printer);

// Aborts a started job, restores the initial font, deletes the fonts, then
// the device context. Results are ignored.
void release_driver_context(DriverPrintContext& ctx, GdiApi& gdi);

// Blocking. Only called by print_document, after the printer was validated.
Status print_via_driver(const PrinterDevice& printer, const ReceiptDocument& doc, GdiApi& gdi);

}  // namespace pelmar
