#pragma once
// Printing a receipt as text drawn through the printer's driver.
#include "api/printer_device.hpp"
#include "core/result.hpp"
#include "printer/document.hpp"

namespace pelmar {

// Blocking. Only called by print_document, after the printer was validated.
Status print_via_driver(const PrinterDevice& printer, const ReceiptDocument& doc);

}  // namespace pelmar
