// Test-only stand-in until the receipt document lands: the driver tests use
// lines that need no cutting, so each line is its own printer line. Weak, so
// that the real one wins wherever it is linked in.
#include "printer/document.hpp"

namespace pelmar {

__attribute__((weak)) std::vector<ReceiptLine> collect_wrapped_lines(const ReceiptDocument& doc) {
  return doc.lines;
}

}  // namespace pelmar
