// Printing and listing through the real Windows spooler. Under Wine the
// spooler hands every job to the private CUPS server of scripts/with-services,
// whose capture backend writes it to a file.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/console.hpp"
#include "platform/platform.hpp"
#include "platform/system_error.hpp"
#include "platform/win32/win32_parts.hpp"
#include "platform/win32/win32_text.hpp"
#include "printer/dispatch.hpp"
#include "printer/driver_printing.hpp"
#include "printer/listing.hpp"
#include "printer/receipts.hpp"

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// Queues that scripts/test-windows adds to the private CUPS server.
constexpr const char* kRawQueue = "PelmarWinRaw";
constexpr const char* kDriverQueue = "PelmarWinDriver";

// The capture folder as Wine sees the build machine's files (drive Z:).
std::optional<fs::path> capture_dir() {
  const char* out = std::getenv("PELMAR_CUPS_OUT");
  if (out == nullptr || std::getenv("CUPS_SERVER") == nullptr) return std::nullopt;
  std::string path = std::string("Z:") + out;
  for (char& c : path)
    if (c == '/') c = '\\';
  return fs::path(win32::to_wide(path));
}

std::set<fs::path> captured(const fs::path& dir, const std::string& queue) {
  std::set<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(queue + "-") && name.ends_with(".bin")) files.insert(entry.path());
  }
  return files;
}

// The content of the first capture of `queue` that is not in `before`.
std::optional<std::string> wait_for_new_capture(const fs::path& dir, const std::string& queue,
                                                const std::set<fs::path>& before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& file : captured(dir, queue)) {
      if (before.contains(file)) continue;
      std::ifstream in(file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

PrinterDevice printer_named(const std::string& name, std::optional<std::string> mode) {
  PrinterDevice printer;
  printer.system_name = name;
  printer.product = name;
  printer.connection_type = "windows_spooler";
  printer.print_mode = std::move(mode);
  return printer;
}

class Win32Spooler : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = capture_dir();
    if (!dir_) GTEST_SKIP() << "needs the private CUPS server of scripts/with-services";
  }
  std::optional<fs::path> dir_;
  // The Windows build's own platform, with the words it names itself by.
  Platform system_ = make_platform();
  ConsoleCapture console_;
};

TEST_F(Win32Spooler, RawJobCarriesEveryByteValueUnchanged) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  bytes += "\r\n\n\r\x1B@";  // line ends are not converted either
  const auto before = captured(*dir_, kRawQueue);
  ASSERT_TRUE(print_raw_spooler(printer_named(kRawQueue, "escpos"), bytes, *system_.spooler, system_.names));
  const auto job = wait_for_new_capture(*dir_, kRawQueue, before);
  ASSERT_TRUE(job.has_value()) << "no job reached the capture queue";
  EXPECT_EQ(*job, bytes);
  EXPECT_THAT(console_.texts(), testing::IsSupersetOf({"[Pelmar] Sistema operacional: Windows",
                                                       "[Pelmar] Método: Windows Print Spooler",
                                                       "[Pelmar] Impressão via Windows Spooler"}));
}

TEST_F(Win32Spooler, DriverPrintThroughGdiGivesAJobOnTheQueue) {
  const auto before = captured(*dir_, kDriverQueue);
  const auto printed = print_via_driver(printer_named(kDriverQueue, "driver"), test_receipt_document(80),
                                        gdi32_gdi());
  ASSERT_TRUE(printed) << printed.error();
  const auto job = wait_for_new_capture(*dir_, kDriverQueue, before);
  ASSERT_TRUE(job.has_value()) << "no job reached the capture queue";
  // The driver of a queue without a model of its own is Wine's PostScript driver.
  EXPECT_TRUE(job->starts_with("%!PS")) << job->substr(0, 40);
}

TEST_F(Win32Spooler, ListingGivesTheServersQueuesInKeyOrder) {
  const auto listed = list_windows_printers(*system_.spooler, system_.names);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& printer : *listed) {
    names.push_back(*printer.system_name);
    EXPECT_EQ(printer.product, printer.system_name);
    EXPECT_EQ(printer.connection_type, "windows_spooler");
  }
  // ReceiptRaw and ReceiptPDF come from scripts/with-services, the rest from
  // scripts/test-windows; lower-cased UTF-8 bytes decide, a prefix first.
  const std::vector<std::string> expected = {"alpha-WIN",     "HP",           "hp_LaserJet", "PelmarWinDriver",
                                             "PelmarWinRaw",  "ReceiptPDF",   "ReceiptRaw",  "Zeta"};
  EXPECT_EQ(names, expected);
  EXPECT_THAT(console_.texts(), testing::IsSupersetOf({"[Pelmar] Windows encontrou 8 impressora(s).",
                                                       "[Pelmar] Impressora Windows: ReceiptRaw"}));
}

TEST_F(Win32Spooler, MissingPrinterGivesTheOpenTextWithTheWindowsCode) {
  const auto printed =
      print_raw_spooler(printer_named("Pelmar Ausente", "escpos"), "\x1B@", *system_.spooler, system_.names);
  ASSERT_FALSE(printed);
  const std::string prefix = "Não foi possível abrir a impressora 'Pelmar Ausente': ";
  const std::string code = " (0x80070709)";  // ERROR_INVALID_PRINTER_NAME
  EXPECT_TRUE(printed.error().starts_with(prefix)) << printed.error();
  EXPECT_TRUE(printed.error().ends_with(code)) << printed.error();
  EXPECT_GT(printed.error().size(), prefix.size() + code.size()) << "no system message";
}

// The driver path on a missing printer stops at CreateDCW.
TEST_F(Win32Spooler, MissingPrinterHasNoDriverContext) {
  const auto printed = print_via_driver(printer_named("Pelmar Ausente", "driver"), test_receipt_document(58),
                                        gdi32_gdi());
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "Não foi possível abrir o driver da impressora.");
}

// The last error is the thread's own, read right after the failed call, with
// the system's message for it.
TEST(Win32SystemError, AFailedSpoolerCallLeavesItsWindowsError) {
  SpoolerApi& spooler = winspool_spooler();
  std::uint32_t written = 0;
  ASSERT_FALSE(spooler.write(nullptr, {}, written));
  EXPECT_EQ(spooler.last_error(), 6u);  // ERROR_INVALID_HANDLE
  // The system's message without its line end, then the HRESULT.
  const std::string text = system_error_text(spooler);
  const std::string code = " (0x80070006)";
  ASSERT_TRUE(text.ends_with(code)) << text;
  const std::string message = text.substr(0, text.size() - code.size());
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;

  SetLastError(0x3FFF);  // a code without a message: the code alone
  EXPECT_EQ(system_error_text(spooler), "0x80073FFF");
}

// Known difference: Wine's StartPagePrinter accepts any handle, Windows
// refuses an invalid one.
TEST(Win32SystemError, StartPageOnNoPrinterFails) {
  const bool started = winspool_spooler().start_page(nullptr);
  if (win32::running_under_wine()) {
    EXPECT_TRUE(started) << "Wine now refuses it: drop this known difference";
  } else {
    EXPECT_FALSE(started);
    EXPECT_EQ(winspool_spooler().last_error(), 6u);
  }
}

}  // namespace
}  // namespace pelmar
