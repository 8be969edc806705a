// Test-only stand-in for driver printing so the printer tests link while the
// real print_via_driver is not in this tree. Remove once it is.
#include "printer/support/driver_standin.hpp"

namespace pelmar {

DriverStandin& driver_standin() {
  static DriverStandin standin;
  return standin;
}

Status print_via_driver(const PrinterDevice& printer, const ReceiptDocument& doc) {
  auto& s = driver_standin();
  s.calls.push_back({printer, doc.bytes, doc.text});
  return s.result;
}

}  // namespace pelmar
