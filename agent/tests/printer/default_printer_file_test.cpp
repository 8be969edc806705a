// printer.json: what restoring reads (and says), and the exact bytes a save writes.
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

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kNone = "[Pelmar] Nenhuma impressora padrão configurada.";

struct Case {
  const char* name;
  std::string file;
  std::optional<SavedPrinter> printer;
};

TEST(DefaultPrinterFile, RestoresWhatTheFileHolds) {
  const SavedPrinter blank{};
  const SavedPrinter full{"EPSON TM", "windows_spooler", "driver", 80, 1208, 3605, "SN1", "Epson", "TM-T20"};
  const Case cases[] = {
      {"empty object", "{}", blank},
      {"empty array", "[]", blank},
      {"white space around", " \t\r\n{}\n ", blank},
      {"every key",
       R"({"system_name":"EPSON TM","connection_type":"windows_spooler","print_mode":"driver","paper_width_mm":80,)"
       R"("vendor_id":1208,"product_id":3605,"serial_number":"SN1","manufacturer":"Epson","product":"TM-T20"})",
       full},
      {"array of nine", R"(["EPSON TM","windows_spooler","driver",80,1208,3605,"SN1","Epson","TM-T20"])", full},
      {"short array takes defaults", R"(["EPSON TM",null,"escpos"])",
       SavedPrinter{.system_name = "EPSON TM", .print_mode = "escpos"}},
      {"unknown key ignored", R"({"color":[{"deep":true}],"system_name":"P1"})", SavedPrinter{.system_name = "P1"}},
      {"nulls for optional values", R"({"system_name":null,"paper_width_mm":null,"product":null})", blank},
      {"values not validated here", R"({"paper_width_mm":100,"print_mode":"laser"})",
       SavedPrinter{.print_mode = "laser", .paper_width_mm = 100}},
      {"largest ids", R"({"vendor_id":65535,"product_id":0,"paper_width_mm":65535})",
       SavedPrinter{.paper_width_mm = 65535, .vendor_id = 65535}},
      {"empty file", "", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"top-level null", "null", std::nullopt},
      {"vendor_id null", R"({"vendor_id":null})", std::nullopt},
      {"key twice", R"({"product":"A","product":"A"})", std::nullopt},
      {"text after the object", "{} x", std::nullopt},
      {"tenth value", R"([null,null,null,null,0,0,null,null,null,null])", std::nullopt},
      {"negative id", R"({"vendor_id":-1})", std::nullopt},
      {"id too large", R"({"product_id":65536})", std::nullopt},
      {"fractional width", R"({"paper_width_mm":80.0})", std::nullopt},
      {"id as text", R"({"vendor_id":"1208"})", std::nullopt},
      {"name as number", R"({"system_name":5})", std::nullopt},
      {"not UTF-8", "{\"system_name\":\"\xff\"}", std::nullopt},
      {"unclosed", R"({"system_name":"P1")", std::nullopt},
  };
  TempDir dir;
  const auto path = dir.path() / "printer.json";
  ConsoleCapture console;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary) << c.file;
    console.clear();
    auto store = restore_default_printer(path, make_platform());
    EXPECT_EQ(default_printer_snapshot(store), c.printer);
    if (!c.printer) {
      EXPECT_EQ(console.texts(), std::vector<std::string>{kNone});
    }
    EXPECT_EQ(read_all(path), c.file);  // restoring never changes the file
  }
}

TEST(DefaultPrinterFile, RestoreLinesNameThePrinterAndItsConnection) {
  TempDir dir;
  const auto path = dir.path() / "printer.json";
  ConsoleCapture console;
  restore_default_printer(path, make_platform());  // missing
  std::filesystem::create_directory(path);
  restore_default_printer(path, make_platform());  // a folder
  std::filesystem::remove(path);
  std::ofstream(path) << "{}";
  restore_default_printer(path, make_platform());
  std::ofstream(path) << R"({"product":"TM-T20","connection_type":"windows_spooler"})";
  restore_default_printer(path, make_platform());
  std::ofstream(path) << R"({"system_name":"","product":"TM-T20"})";
  restore_default_printer(path, make_platform());
  EXPECT_THAT(console.lines(),
              ElementsAre(ConsoleLine{Stream::out, kNone}, ConsoleLine{Stream::out, kNone},
                          ConsoleLine{Stream::out, "[Pelmar] Impressora padrão restaurada: Impressora"},
                          ConsoleLine{Stream::out, "[Pelmar] Tipo de conexão restaurado: desconhecido"},
                          ConsoleLine{Stream::out, "[Pelmar] Impressora padrão restaurada: TM-T20"},
                          ConsoleLine{Stream::out, "[Pelmar] Tipo de conexão restaurado: windows_spooler"},
                          ConsoleLine{Stream::out, "[Pelmar] Impressora padrão restaurada: "},
                          ConsoleLine{Stream::out, "[Pelmar] Tipo de conexão restaurado: desconhecido"}));
}

TEST(DefaultPrinterFile, SaveWritesTheNineKeysIntoAMissingFolder) {
  TempDir dir;
  const auto path = dir.path() / "a" / "b" / "printer.json";
  ConsoleCapture console;
  auto store = restore_default_printer(path, make_platform());
  console.clear();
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
  std::ofstream(path) << R"({"extra":1,"system_name":"P1","paper_width_mm":58,"connection_type":"windows_spooler"})";
  ConsoleCapture console;
  auto store = restore_default_printer(path, make_platform());
  ASSERT_TRUE(save_default_printer(store, *default_printer_snapshot(store)));
  EXPECT_EQ(read_all(path),
            "{\n  \"system_name\": \"P1\",\n  \"connection_type\": \"windows_spooler\",\n  \"print_mode\": null,\n"
            "  \"paper_width_mm\": 58,\n  \"vendor_id\": 0,\n  \"product_id\": 0,\n  \"serial_number\": null,\n"
            "  \"manufacturer\": null,\n  \"product\": null\n}");
  EXPECT_EQ(console.texts().back(), "[Pelmar] Conexão salva: windows_spooler");
}

}  // namespace
}  // namespace pelmar
