// printer.json: the lines a restore says and the exact bytes a save writes.
// What restoring reads is tabled over both stores in
// agent/local_store_file_test.cpp.
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform.hpp"

// Printers are spelled with only the fields a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "core/console.hpp"
#include "printer/default_printer.hpp"
#include "temp_dir.hpp"

namespace pelmar {
namespace {

using ::testing::ElementsAre;

// Three restores run in turn against one file, each overwriting it, and the console collects all
// six lines on stdout. Each restore logs a name line and then a connection line. An empty object
// falls back to "Impressora" and "desconhecido". Without a system_name the product is shown. An
// empty system_name is printed as it is, so the product is not used.
TEST(DefaultPrinterFile, RestoreLinesNameThePrinterAndItsConnection) {
  TempDir dir;
  const auto path = dir.path() / "printer.json";
  ConsoleCapture console;
  // The temporary ofstream is destroyed at the end of this statement, so the file is closed and
  // flushed before restore_default_printer reads it.
  std::ofstream(path) << "{}";
  restore_default_printer(path, make_platform());
  std::ofstream(path) << R"({"product":"TM-T20","connection_type":"windows_spooler"})";
  restore_default_printer(path, make_platform());
  std::ofstream(path) << R"({"system_name":"","product":"TM-T20"})";
  restore_default_printer(path, make_platform());
  EXPECT_THAT(console.lines(),
              ElementsAre(ConsoleLine{Stream::out, "[Pelmar] Impressora padrão restaurada: Impressora"},
                          ConsoleLine{Stream::out, "[Pelmar] Tipo de conexão restaurado: desconhecido"},
                          ConsoleLine{Stream::out, "[Pelmar] Impressora padrão restaurada: TM-T20"},
                          ConsoleLine{Stream::out, "[Pelmar] Tipo de conexão restaurado: windows_spooler"},
                          ConsoleLine{Stream::out, "[Pelmar] Impressora padrão restaurada: "},
                          ConsoleLine{Stream::out, "[Pelmar] Tipo de conexão restaurado: desconhecido"}));
}

TEST(DefaultPrinterFile, SaveWritesTheNineKeysIntoAMissingFolder) {
  TempDir dir;
  // Both parent folders are missing, so saving has to create "a" and "b" before it can write the
  // file.
  const auto path = dir.path() / "a" / "b" / "printer.json";
  ConsoleCapture console;
  // Restoring a file that does not exist gives a store with no printer; clearing the console
  // leaves only the lines of the save.
  auto store = restore_default_printer(path, make_platform());
  console.clear();
  // The name mixes a quote, a backslash, a newline, the control byte 0x01 and non-ASCII text to
  // exercise escaping; 0 and 65535 check that the ids are written as plain numbers.
  ASSERT_TRUE(save_default_printer(store, {"Caixa \"1\"\\ \n\x01 ção", std::nullopt, "escpos", std::nullopt, 0, 65535,
                                           std::nullopt, "Epson", std::nullopt}));
  EXPECT_EQ(read_all(path),
            "{\n"
            "  \"system_name\": \"Caixa \\\"1\\\"\\\\ \\n\\u0001 ção\",\n"
            "  \"connection_type\": null,\n"
            "  \"print_mode\": \"escpos\",\n"
            "  \"paper_width_mm\": null,\n"
            "  \"vendor_id\": 0,\n"
            "  \"product_id\": 65535,\n"
            "  \"serial_number\": null,\n"
            "  \"manufacturer\": \"Epson\",\n"
            "  \"product\": null\n"
            "}");
  // An absent connection is logged as "desconhecida" here, while restore says "desconhecido".
  EXPECT_THAT(console.texts(), ElementsAre("[Pelmar] Impressora padrão salva.",
                                           // the console shows what does not print escaped
                                           "[Pelmar] Nome salvo: Caixa \"1\"\\ \\n\\u{1} ção",
                                           "[Pelmar] Conexão salva: desconhecida"));
  // What was written reads back as the same printer.
  EXPECT_EQ(default_printer_snapshot(restore_default_printer(path, make_platform())), default_printer_snapshot(store));
}

TEST(DefaultPrinterFile, UnknownKeysAreDroppedAtTheNextSave) {
  TempDir dir;
  const auto path = dir.path() / "printer.json";
  // "extra" is not a printer key, and vendor_id and product_id are absent from this file.
  std::ofstream(path) << R"({"extra":1,"system_name":"P1","paper_width_mm":58,"connection_type":"windows_spooler"})";
  ConsoleCapture console;
  auto store = restore_default_printer(path, make_platform());
  // The store's own snapshot is saved back, so the written file shows only what restore kept.
  ASSERT_TRUE(save_default_printer(store, *default_printer_snapshot(store)));
  // "extra" is gone, and the ids that were missing come back as 0 rather than null.
  EXPECT_EQ(read_all(path),
            "{\n  \"system_name\": \"P1\",\n  \"connection_type\": \"windows_spooler\",\n  \"print_mode\": null,\n"
            "  \"paper_width_mm\": 58,\n  \"vendor_id\": 0,\n  \"product_id\": 0,\n  \"serial_number\": null,\n"
            "  \"manufacturer\": null,\n  \"product\": null\n}");
  EXPECT_EQ(console.texts().back(), "[Pelmar] Conexão salva: windows_spooler");
}

}  // namespace
}  // namespace pelmar
