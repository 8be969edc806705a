// Finding the saved printer among the installed ones, and what a chosen printer keeps.
#include <gtest/gtest.h>

// Printers are spelled with only the fields a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "printer/default_printer.hpp"

namespace pelmar {
namespace {

// This is the entry the installed list returns for a name: the name is both system_name and
// product, with a windows_spooler connection and no mode, width or serial.
PrinterDevice listed(std::string name) {
  return PrinterDevice{.system_name = name, .product = name, .connection_type = "windows_spooler"};
}

// An expected value of nullopt means resolving finds no printer.
struct Case {
  const char* name;
  SavedPrinter saved;
  std::optional<PrinterDevice> expected;
};

TEST(ResolveSavedPrinter, MatchesTheDisplayNameByteForByte) {
  std::vector<PrinterDevice> installed = {listed("EPSON TM "), listed("epson tm"), listed("Caixa"), listed("ReceiptRaw")};
  installed[3].serial_number = "first";  // tells the two printers of equal name apart
  installed.push_back(listed("ReceiptRaw"));
  installed.back().serial_number = "second";
  // This builds the expected result: the installed entry for the name, carrying the saved mode and
  // width and the installed entry's serial.
  auto resolved = [&](std::string name, std::optional<std::string> mode, std::optional<std::uint16_t> width,
                      std::optional<std::string> serial = std::nullopt) {
    PrinterDevice d = listed(std::move(name));
    d.print_mode = std::move(mode);
    d.paper_width_mm = width;
    d.serial_number = std::move(serial);
    return d;
  };

  // The expected device comes from the installed list, never from the saved ids. The name
  // comparison is exact, so case and trailing blanks matter. An empty system_name is used as the
  // name and does not fall back to product. Only the lowercase "cups" connection is turned away,
  // and the first of two equal names wins.
  const Case cases[] = {
      {"exact name, mode defaults to escpos", {.system_name = "Caixa"}, resolved("Caixa", "escpos", std::nullopt)},
      {"driver mode and width kept", {.system_name = "Caixa", .print_mode = "driver", .paper_width_mm = 58},
       resolved("Caixa", "driver", 58)},
      {"saved ids not carried",
       {.system_name = "Caixa", .vendor_id = 1208, .product_id = 3605, .serial_number = "S", .manufacturer = "M"},
       resolved("Caixa", "escpos", std::nullopt)},
      {"other case does not match", {.system_name = "EPSON TM"}, std::nullopt},
      {"trailing blank must match too", {.system_name = "EPSON TM "}, resolved("EPSON TM ", "escpos", std::nullopt)},
      {"product when no system name", {.product = "Caixa"}, resolved("Caixa", "escpos", std::nullopt)},
      {"empty system name counts", {.system_name = "", .product = "Caixa"}, std::nullopt},
      {"no name", {.print_mode = "escpos"}, std::nullopt},
      {"cups connection never resolves", {.system_name = "Caixa", .connection_type = "cups"}, std::nullopt},
      {"CUPS in capitals resolves", {.system_name = "Caixa", .connection_type = "CUPS"},
       resolved("Caixa", "escpos", std::nullopt)},
      {"first of two equal names", {.system_name = "ReceiptRaw", .print_mode = "driver"},
       resolved("ReceiptRaw", "driver", std::nullopt, "first")},
      {"not installed", {.system_name = "Cozinha"}, std::nullopt},
  };
  // Each case starts a fresh call counter, so the check below is per resolve.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    // The lister returns a copy of the installed list as a successful Result.
    auto result = resolve_saved_printer(c.saved, [&]() -> Result<std::vector<PrinterDevice>> {
      ++calls;
      return installed;
    });
    EXPECT_EQ(result, c.expected);
    // Resolving asks for the installed list at most once.
    EXPECT_LE(calls, 1);
  }
}

TEST(ResolveSavedPrinter, ListingFailureOrNoNameResolvesNothing) {
  int calls = 0;
  auto failing = [&]() -> Result<std::vector<PrinterDevice>> {
    ++calls;
    // A failing listing gives no printer; the error text is not passed on.
    return fail("Erro listando impressoras");
  };
  // A name is present, so the failing lister is asked once.
  EXPECT_EQ(resolve_saved_printer({.system_name = "Caixa"}, failing), std::nullopt);
  EXPECT_EQ(calls, 1);
  // Without a name, or for a cups printer, the spooler is not even asked.
  EXPECT_EQ(resolve_saved_printer({}, failing), std::nullopt);
  EXPECT_EQ(resolve_saved_printer({.system_name = "Caixa", .connection_type = "cups"}, failing), std::nullopt);
  // The count is still 1, so neither the nameless case nor the cups case called the lister.
  EXPECT_EQ(calls, 1);
}

TEST(ToSavedPrinter, KeepsEveryFieldButTheUsbEndpoint) {
  // This is positional: system_name, product, manufacturer, vendor_id, product_id, serial_number,
  // the two values that are dropped, connection_type, print_mode and paper width.
  PrinterDevice device{"Caixa", "TM-T20", "Epson", 1208, 3605, "SN", 2, 3, "usb", "driver", 80};
  // SavedPrinter order is system_name, connection_type, print_mode, paper width, vendor_id,
  // product_id, serial, manufacturer and product.
  EXPECT_EQ(to_saved_printer(device), (SavedPrinter{"Caixa", "usb", "driver", 80, 1208, 3605, "SN", "Epson", "TM-T20"}));
  EXPECT_EQ(to_saved_printer(PrinterDevice{}), SavedPrinter{});
}

TEST(SavedPrinterDisplayName, SystemNameThenProductThenDefault) {
  // A system_name that is present wins even when empty; product is the next choice, and
  // "Impressora" is used when both are missing.
  EXPECT_EQ(printer_display_name(SavedPrinter{.system_name = "A", .product = "B"}), "A");
  EXPECT_EQ(printer_display_name(SavedPrinter{.system_name = "", .product = "B"}), "");
  EXPECT_EQ(printer_display_name(SavedPrinter{.product = "B"}), "B");
  EXPECT_EQ(printer_display_name(SavedPrinter{}), "Impressora");
}

}  // namespace
}  // namespace pelmar
