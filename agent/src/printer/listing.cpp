/*
 * Lists the spooler's printers in two calls: one asks only for the buffer size, the second fills a
 * zeroed buffer of that size. Each entry with a non-blank name becomes a PrinterDevice that
 * carries the name as both system name and product, and the list comes back sorted. The same
 * ordering_key serves compare_printer_names and the sort here, so both give the same order.
 */
#include "printer/listing.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/unicode.hpp"
#include "platform/system_error.hpp"
#include "platform/unicode.hpp"

namespace pelmar {
namespace {

std::string ordering_key(const PrinterDevice& printer) { return to_lower_full(printer_display_name(printer)); }

std::string read_name(const char16_t* name) {
  if (name == nullptr) return {};
  return utf16_to_utf8_lossy(std::u16string_view(name));
}

PrinterDevice spooler_printer(const std::string& name) {
  PrinterDevice printer;
  printer.system_name = name;
  printer.product = name;
  printer.connection_type = "windows_spooler";
  return printer;
}

}  // namespace

bool compare_printer_names(const PrinterDevice& a, const PrinterDevice& b) {
  // std::string compares its chars as unsigned bytes (char_traits<char>::lt).
  return ordering_key(a) < ordering_key(b);
}

Result<std::vector<PrinterDevice>> list_windows_printers(SpoolerApi& spooler, const SystemNames& names) {
  std::uint32_t needed = 0;
  std::uint32_t returned = 0;
  // Asks for the size only; its own outcome does not matter.
  spooler.enum_printers(kEnumLocalAndConnections, {}, needed, returned);
  // A zero size is reported as an empty list, not as a failure.
  if (needed == 0) {
    console_out("Nenhuma impressora instalada encontrada.");
    return std::vector<PrinterDevice>{};
  }

  // operator new[] aligns the buffer for the entries at its start.
  std::unique_ptr<std::byte[]> buffer(new std::byte[needed]());
  // needed is an out-parameter that the second call may overwrite, so the span and the fit count
  // use this copy.
  const std::uint32_t size = needed;
  if (!spooler.enum_printers(kEnumLocalAndConnections, std::span(buffer.get(), size), needed, returned))
    return fail(fmt::format("Erro ao listar impressoras do {}: {}", names.spooler, system_error_text(spooler)));

  console_out(fmt::format("{} encontrou {} impressora(s).", names.spooler, returned));
  // Never read entries beyond the buffer, whatever count the spooler reports.
  const std::size_t fits = size / sizeof(PrinterInfo4);
  const auto* entries = reinterpret_cast<const PrinterInfo4*>(buffer.get());
  std::vector<std::pair<std::string, PrinterDevice>> keyed;
  // If the spooler reports 5 entries but only 3 fit in the buffer, only 3 are read.
  for (std::size_t i = 0; i < std::min<std::size_t>(returned, fits); ++i) {
    std::string name = read_name(entries[i].printer_name);
    // Names made only of Unicode white space are dropped, but kept names are used untrimmed.
    if (trim_unicode_white_space(name).empty()) continue;
    console_out(fmt::format("Impressora {}: {}", names.spooler, name));
    PrinterDevice printer = spooler_printer(name);
    // The key is computed once for each printer, not again in every comparison.
    keyed.emplace_back(ordering_key(printer), std::move(printer));
  }
  // The sort is stable, so printers whose lower-cased names match keep the order the spooler gave
  // them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<PrinterDevice> printers;
  printers.reserve(keyed.size());
  for (auto& entry : keyed) printers.push_back(std::move(entry.second));
  return printers;
}

}  // namespace pelmar
