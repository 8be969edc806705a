// Kept apart from the drawing so that tests can put a recording stand-in in
// place of the platform entry point while still linking the real drawing.
#include "printer/windows_driver.hpp"

namespace pelmar {

Status print_via_driver(const PrinterDevice& printer, const ReceiptDocument& doc) {
  return print_via_driver(printer, doc, platform_gdi());
}

}  // namespace pelmar
