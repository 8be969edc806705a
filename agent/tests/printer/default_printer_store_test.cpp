// The printer settings: saving, clearing and copying, and how they fail.
#include <fstream>
#include <iterator>
#include <thread>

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
using ::testing::IsEmpty;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

TEST_F(DefaultPrinterStore, RemovingWithoutFileOrPrinterSucceeds) {
  auto store = fresh(path());
  ASSERT_TRUE(remove_default_printer(store));
  EXPECT_THAT(console.lines(), ElementsAre(ConsoleLine{Stream::out, "[Pelmar] Impressora padrão removida."}));
}

TEST_F(DefaultPrinterStore, DamagedLockRefusesChangesAndCopiesFindNothing) {
  auto store = fresh(path());
  ASSERT_TRUE(save_default_printer(store, kPrinter));
  const std::string before = read_all(path());
  store.state().printer.mark_damaged();
  console.clear();
  auto saved = save_default_printer(store, SavedPrinter{.system_name = "Outra"});
  auto removed = remove_default_printer(store);
  ASSERT_FALSE(saved);
  ASSERT_FALSE(removed);
  EXPECT_EQ(saved.error(), "Erro ao acessar configuração da impressora");
  EXPECT_EQ(removed.error(), "Erro ao acessar configuração da impressora");
  EXPECT_EQ(default_printer_snapshot(store), std::nullopt);
  EXPECT_EQ(read_all(path()), before);
  EXPECT_THAT(console.texts(), IsEmpty());
}

// The new printer holds in memory even when the file cannot be written; no console line.
TEST_F(DefaultPrinterStore, SaveFailuresKeepThePrinterInMemory) {
  std::ofstream(dir.path() / "blocker") << "x";
  auto no_folder = fresh(dir.path() / "blocker" / "printer.json");
  auto folder_failed = save_default_printer(no_folder, kPrinter);
  ASSERT_FALSE(folder_failed);
  EXPECT_EQ(folder_failed.error(), "Erro criando diretório de configuração: Not a directory (os error 20)");
  EXPECT_EQ(default_printer_snapshot(no_folder), kPrinter);

  std::filesystem::create_directories(path() / "occupied");
  auto occupied = fresh(path());
  auto write_failed = save_default_printer(occupied, kPrinter);
  ASSERT_FALSE(write_failed);
  EXPECT_EQ(write_failed.error(), "Erro salvando impressora padrão: Is a directory (os error 21)");
  EXPECT_EQ(default_printer_snapshot(occupied), kPrinter);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "app"), {}), 1);  // no stray file
  EXPECT_THAT(console.texts(), IsEmpty());
}

TEST_F(DefaultPrinterStore, RemovalFailureIsReportedAndTheSettingStaysCleared) {
  auto store = fresh(path());
  ASSERT_TRUE(save_default_printer(store, kPrinter));
  std::filesystem::remove(path());
  std::filesystem::create_directories(path() / "inside");
  console.clear();
  auto result = remove_default_printer(store);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Erro removendo configuração da impressora: Is a directory (os error 21)");
  EXPECT_EQ(default_printer_snapshot(store), std::nullopt);
  EXPECT_THAT(console.texts(), IsEmpty());
}

TEST_F(DefaultPrinterStore, OverlappingSavesLeaveFileAndMemoryAlike) {
  auto store = fresh(path());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        (void)save_default_printer(store, SavedPrinter{.system_name = "P" + std::to_string(i * 100 + k)});
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(default_printer_snapshot(restore_default_printer(path(), make_platform())), default_printer_snapshot(store));
}

}  // namespace
}  // namespace pelmar
