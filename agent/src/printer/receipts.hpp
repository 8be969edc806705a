#pragma once
// The order receipt and the test receipt.
#include <cstdint>
#include <string>

#include "api/print_jobs.hpp"
#include "api/printer_device.hpp"
#include "core/result.hpp"
#include "platform/gdi.hpp"
#include "platform/platform.hpp"
#include "platform/spooler.hpp"
#include "printer/document.hpp"

namespace pelmar {

ReceiptDocument build_order_receipt(const PrintJobResponse& job, std::uint16_t paper_width_mm);

// The test receipt's layout for a paper width.
ReceiptDocument test_receipt_document(std::uint16_t paper_width_mm);

// Builds and prints the test receipt; the success text or the print's failure text.
Result<std::string> print_test_receipt(PrinterDevice printer, SpoolerApi& spooler, GdiApi& gdi,
                                       const SystemNames& names);

}  // namespace pelmar
