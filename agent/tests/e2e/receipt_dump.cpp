// pelmar-receipt-dump test|order bytes|lines WIDTH
// Writes a receipt as the agent builds it: the ESC/POS bytes a raw queue
// receives, or the wrapped lines the driver draws, one per line. `order`
// reads a job list ({"data": [job, ...]}) on standard input and writes the
// receipt of each job in turn.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "api/print_jobs.hpp"
#include "printer/document.hpp"
#include "printer/receipts.hpp"

namespace {

int usage() {
  std::cerr << "usage: pelmar-receipt-dump test|order bytes|lines 58|80\n";
  return 2;
}

void write(const pelmar::ReceiptDocument& doc, bool bytes) {
  if (bytes) {
    std::fwrite(doc.bytes.data(), 1, doc.bytes.size(), stdout);
    return;
  }
  for (const auto& line : pelmar::collect_wrapped_lines(doc)) std::printf("%s\n", line.text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  std::string_view kind = argv[1], form = argv[2], width_arg = argv[3];
  if ((kind != "test" && kind != "order") || (form != "bytes" && form != "lines")) return usage();
  if (width_arg != "58" && width_arg != "80") return usage();
  const std::uint16_t width = width_arg == "58" ? 58 : 80;
  const bool bytes = form == "bytes";

  if (kind == "test") {
    write(pelmar::test_receipt_document(width), bytes);
    return 0;
  }
  std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto jobs = pelmar::parse_print_jobs_response(input);
  if (!jobs) {
    std::cerr << "pelmar-receipt-dump: " << jobs.error() << "\n";
    return 1;
  }
  for (const auto& job : jobs->data) write(pelmar::build_order_receipt(job, width), bytes);
  return 0;
}
