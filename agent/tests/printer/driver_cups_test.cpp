// Driver printing for real: cairo and pango draw the receipt as a PDF that
// the private CUPS server takes as one job on its PDF queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "printer/windows_driver.hpp"
#include "support/driver_fake_gdi.hpp"

namespace pelmar::fakes {
namespace {

namespace fs = std::filesystem;

// Delegates to the platform's GDI, failing the chosen TextOutW call.
class FailingTextOut : public GdiApi {
 public:
  explicit FailingTextOut(int which) : which_(which) {}
  GdiDc create_dc(const std::u16string& d, const std::u16string& n) override { return real().create_dc(d, n); }
  int get_device_caps(GdiDc dc, GdiDeviceCap c) override { return real().get_device_caps(dc, c); }
  GdiObject create_font(const GdiFontSpec& s) override { return real().create_font(s); }
  GdiObject select_object(GdiDc dc, GdiObject o) override { return real().select_object(dc, o); }
  bool delete_object(GdiObject o) override { return real().delete_object(o); }
  std::optional<GdiSize> get_text_extent(GdiDc dc, std::u16string_view t) override {
    return real().get_text_extent(dc, t);
  }
  std::uint32_t set_text_color(GdiDc dc, std::uint32_t c) override { return real().set_text_color(dc, c); }
  int set_bk_mode(GdiDc dc, int m) override { return real().set_bk_mode(dc, m); }
  int start_doc(GdiDc dc, const GdiDocInfo& i) override { return real().start_doc(dc, i); }
  int start_page(GdiDc dc) override { return real().start_page(dc); }
  bool text_out(GdiDc dc, int x, int y, std::u16string_view t) override {
    return ++count_ == which_ ? false : real().text_out(dc, x, y, t);
  }
  int end_page(GdiDc dc) override { return real().end_page(dc); }
  int end_doc(GdiDc dc) override { return real().end_doc(dc); }
  int abort_doc(GdiDc dc) override { return real().abort_doc(dc); }
  bool delete_dc(GdiDc dc) override { return real().delete_dc(dc); }

 private:
  static GdiApi& real() { return platform_gdi(); }
  int which_;
  int count_ = 0;
};

std::string unique_marker(const char* what) {
  static int n = 0;
  return std::string(what) + std::to_string(::getpid()) + "x" + std::to_string(++n);
}

PrinterDevice queue(std::string name) {
  PrinterDevice p;
  p.system_name = std::move(name);
  p.paper_width_mm = 80;
  return p;
}

ReceiptDocument receipt(const std::string& marker) {
  return document_of(48, {big("PELMAR PIZZA", true, Align::center), plain("Pedido " + marker, Align::center),
                          plain(std::string(48, '-')), plain("1x Açaí 500ml"), plain(""),
                          bold("Total: R$ 20.00")});
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string pdf_text(const fs::path& file) { return run("pdftotext -layout '" + file.string() + "' - 2>/dev/null"); }

class DriverCups : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("CUPS_SERVER");
    const char* out = std::getenv("PELMAR_CUPS_OUT");
    if (!server || !out) GTEST_SKIP() << "no private CUPS server (run under scripts/with-services)";
    out_ = out;
  }

  // Waits for a captured ReceiptPDF job whose text holds the marker.
  std::optional<std::pair<fs::path, std::string>> landed(const std::string& marker,
                                                         std::chrono::seconds wait = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
      for (const auto& entry : fs::directory_iterator(out_)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("ReceiptPDF-") || !name.ends_with(".bin") || seen_.count(name)) continue;
        std::string text = pdf_text(entry.path());
        if (text.find(marker) != std::string::npos) return std::make_pair(entry.path(), text);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

  fs::path out_;
  std::set<std::string> seen_;
};

TEST_F(DriverCups, ReceiptLandsAsOnePdfJobWithItsLinesInOrder) {
  const std::string marker = unique_marker("ok");
  ASSERT_EQ(print_via_driver(queue("ReceiptPDF"), receipt(marker)), Status{});

  auto job = landed(marker);
  ASSERT_TRUE(job) << "no captured job holds " << marker;
  const auto& [file, text] = *job;
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(ReceiptPDF-\d+\.bin)")));
  // The queue's driver may put a job-language header before the PDF.
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(data.find("%PDF-"), std::string::npos);

  std::size_t at = 0;
  for (std::string want : {std::string("PELMAR PIZZA"), "Pedido " + marker, std::string(48, '-'),
                           std::string("1x Açaí 500ml"), std::string("Total: R$ 20.00")}) {
    std::size_t found = text.find(want, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << want << "\n" << text;
    if (found != std::string::npos) at = found + want.size();
  }
}

TEST_F(DriverCups, UnknownQueueCannotBeOpened) {
  EXPECT_EQ(print_via_driver(queue("NoSuchQueue"), receipt("x")).error(),
            "Não foi possível abrir o driver da impressora.");
}

TEST_F(DriverCups, FailedPrintSubmitsNothing) {
  const std::string failed = unique_marker("failed");
  FailingTextOut gdi(3);
  EXPECT_EQ(print_via_driver(queue("ReceiptPDF"), receipt(failed), gdi).error(),
            "Falha ao enviar o texto ao driver.");

  // The queue prints in order: once a later job has landed, an earlier one
  // would have too.
  const std::string later = unique_marker("later");
  ASSERT_EQ(print_via_driver(queue("ReceiptPDF"), receipt(later)), Status{});
  ASSERT_TRUE(landed(later));
  EXPECT_FALSE(landed(failed, std::chrono::seconds(0)));
}

// A queue that refuses jobs fails the print at the end, and nothing lands.
TEST_F(DriverCups, RefusedJobFailsTheEndOfTheDocument) {
  const std::string name = "DriverRefusing" + std::to_string(::getpid());
  const std::string add = "lpadmin -p " + name + " -E -v capture:" + out_.string() + " >/dev/null 2>&1";
  if (std::system(add.c_str()) != 0) GTEST_SKIP() << "cannot add a queue to the private CUPS server";
  ASSERT_EQ(std::system(("cupsreject " + name).c_str()), 0);

  auto status = print_via_driver(queue(name), receipt("refused"));
  std::system(("lpadmin -x " + name).c_str());

  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Falha ao concluir o envio à fila de impressão. Confira a fila antes de reenviar.");
  for (const auto& entry : fs::directory_iterator(out_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(name)) << entry.path();
}

}  // namespace
}  // namespace pelmar::fakes
