// Orders from a job list printed at both paper widths, raw through the
// spooler and through the driver, on scripted fakes.
#include "api/print_jobs.hpp"
#include "fuzz_check.hpp"
#include "printer/dispatch.hpp"
#include "printer/receipts.hpp"
#include "printer/support/driver_fake_gdi.hpp"
#include "printer/support/fake_spooler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmar;
  // Input that is not a job list ends the run with nothing checked.
  auto jobs = parse_print_jobs_response(fuzz::bytes(data, size));
  if (!jobs) return 0;
  for (const auto& job : jobs->data) {
    // Each job is built once per paper width, 58 and 80 mm, and that one document is printed in
    // both modes.
    for (std::uint16_t width : {58, 80}) {
      const ReceiptDocument doc = build_order_receipt(job, width);
      for (const char* mode : {"raw", "driver"}) {
        // A new printer, spooler and GDI fake for each pass, so no bytes or state carry over
        // between modes.
        PrinterDevice printer;
        printer.system_name = "Fuzz";
        printer.print_mode = mode;
        printer.paper_width_mm = width;
        FakeSpooler spooler;
        fakes::FakeGdi gdi;
        auto printed = print_document(printer, doc, spooler, gdi, kWindowsNames);
        // Success is allowed; a failure must at least carry a non-empty reason.
        fuzz::check(printed.has_value() || !printed.error().empty(), "a failed print says why");
        // Only a raw print that succeeded must have handed bytes to the spooler.
        if (printed && printer.print_mode == std::string("raw")) fuzz::check(!spooler.data.empty(), "a raw print sends bytes");
      }
    }
  }
  return 0;
}
