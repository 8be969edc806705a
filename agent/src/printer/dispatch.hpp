#pragma once
// Every print goes through print_document: validation, the size limit, then
// a raw spooler job or the printer's driver.
#include <cstdint>
#include <string>
#include <string_view>

#include "api/printer_device.hpp"
#include "core/result.hpp"
#include "platform/gdi.hpp"
#include "platform/platform.hpp"
#include "platform/spooler.hpp"
#include "printer/document.hpp"

namespace pelmar {

// Largest plain-text copy a print accepts, in bytes.
inline constexpr std::size_t kMaxReceiptTextBytes = 2'000'000;

Status validate_printer_config(const PrinterDevice& printer);

// Blocking: returns once the job was handed to the spooler or the driver.
// `names` are the system's words in the raw job's console lines and failures.
Status print_document(const PrinterDevice& printer, const ReceiptDocument& doc, SpoolerApi& spooler,
                      GdiApi& gdi, const SystemNames& names);

Status print_raw_spooler(const PrinterDevice& printer, std::string_view bytes, SpoolerApi& spooler,
                         const SystemNames& names);

// Failure texts of the last two spooler steps.
std::string end_doc_error(SpoolerApi& spooler, const SystemNames& names);
std::string close_printer_error(const std::string& system_error);

}  // namespace pelmar
