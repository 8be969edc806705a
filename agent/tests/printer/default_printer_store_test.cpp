// The printer settings: saving, clearing and copying. How a change fails is
// common to both local stores and tested over both in
// agent/local_store_test.cpp.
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

const SavedPrinter kPrinter{.system_name = "Caixa", .connection_type = "windows_spooler", .print_mode = "escpos"};

class DefaultPrinterStore : public ::testing::Test {
 protected:
  PrinterSettingsStore fresh(const std::filesystem::path& file) {
    auto store = restore_default_printer(file, make_platform());
    console.clear();
    return store;
  }
  std::filesystem::path path() const { return dir.path() / "app" / "printer.json"; }
  TempDir dir;
  ConsoleCapture console;
};

TEST_F(DefaultPrinterStore, SaveThenRemove) {
  auto store = fresh(path());
  EXPECT_EQ(default_printer_snapshot(store), std::nullopt);
  ASSERT_TRUE(save_default_printer(store, kPrinter));
  PrinterSettingsStore other = store;  // every copy shares the setting
  EXPECT_EQ(default_printer_snapshot(other), kPrinter);
  ASSERT_TRUE(remove_default_printer(store));
  EXPECT_EQ(default_printer_snapshot(other), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_THAT(console.texts(),
              ElementsAre("[Pelmar] Impressora padrão salva.", "[Pelmar] Nome salvo: Caixa",
                          "[Pelmar] Conexão salva: windows_spooler", "[Pelmar] Impressora padrão removida."));
}

}  // namespace
}  // namespace pelmar
