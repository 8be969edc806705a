#pragma once
// Every print goes through print_document: validation, the size limit, then
// a raw spooler job or the printer's driver.
#include <string_view>

#include "api/printer_device.hpp"
#include "core/result.hpp"
#include "printer/document.hpp"

namespace pelmar {

Status validate_printer_config(const PrinterDevice& printer);

// Blocking: returns once the job was handed to the spooler or the driver.
Status print_document(const PrinterDevice& printer, const ReceiptDocument& doc);

Status print_raw_spooler(const PrinterDevice& printer, std::string_view bytes);

}  // namespace pelmar
