// Test-only stand-in until the receipt document lands: the driver tests use
// lines that need no cutting, so each line is its own printer line.
#include "printer/document.hpp"

namespace pelmar {

std::vector<ReceiptLine> collect_wrapped_lines(const ReceiptDocument& doc) { return doc.lines; }

}  // namespace pelmar
