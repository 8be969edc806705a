// Driver printing for real: cairo and pango draw the receipt as a PDF that
// the private CUPS server takes as one job on its PDF queue.
#include <gtest/gtest.h>

#include "support/cups_queues.hpp"
#include "test_services.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/platform.hpp"
#include "printer/driver_printing.hpp"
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
  GdiObject create_font(const GdiFontRequest& s) override { return real().create_font(s); }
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
  static GdiApi& real() { return *make_platform().gdi; }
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

// 60 characters: cut into printer lines of 48 and 12.
const std::string kLongNote = "Obs: sem cebola, sem tomate e com bastante queijo ralado!!!!";

ReceiptDocument receipt(const std::string& marker) {
  ReceiptDocument doc = new_receipt_document(80);
  reset_printer(doc);
  set_align(doc, Align::center);
  set_bold(doc, true);
  set_size(doc, TextSize::double_size);
  push_text_line(doc, "PELMAR PIZZA");
  set_size(doc, TextSize::normal);
  set_bold(doc, false);
  push_text_line(doc, "Pedido " + marker);
  set_align(doc, Align::left);
  push_separator_line(doc);
  push_text_line(doc, "1x Açaí 500ml");
  push_text_line(doc, kLongNote);
  push_text_line(doc, "");
  set_bold(doc, true);
  push_text_line(doc, "Total: R$ 20.00");
  feed_lines(doc, 5);
  return doc;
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
    PELMAR_NEEDS(print_server);
    out_ = cups_capture_dir();
    // Jobs of earlier tests are not looked at: the folder grows with every
    // run, and a process id in a marker may come again.
    for (const auto& entry : fs::directory_iterator(out_)) earlier_.insert(entry.path().filename().string());
  }

  // Waits for a job captured from `queue_name` whose text holds the marker.
  // Each job's text is read once: captured files are complete when they
  // appear. The filters can take long on a loaded machine, hence the minute.
  std::optional<std::pair<fs::path, std::string>> captured(const std::string& queue_name, const std::string& marker,
                                                           std::chrono::seconds wait = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
      for (const auto& entry : fs::directory_iterator(out_)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(queue_name + "-") || !name.ends_with(".pdf") || earlier_.contains(name)) continue;
        auto& text = texts_[name];  // empty until read (every receipt holds text)
        if (text.empty()) text = pdf_text(entry.path());
        if (text.find(marker) != std::string::npos) return std::make_pair(entry.path(), text);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

  std::optional<std::pair<fs::path, std::string>> landed(const std::string& marker,
                                                         std::chrono::seconds wait = std::chrono::seconds(60)) {
    return captured("ReceiptPDF", marker, wait);
  }

  fs::path out_;
  std::set<std::string> earlier_;
  std::map<std::string, std::string> texts_;
};

TEST_F(DriverCups, ReceiptLandsAsOnePdfJobWithItsLinesInOrder) {
  const std::string marker = unique_marker("ok");
  ASSERT_EQ(print_via_driver(queue("ReceiptPDF"), receipt(marker), *make_platform().gdi), Status{});

  auto job = landed(marker);
  ASSERT_TRUE(job) << "no captured job holds " << marker;
  const auto& [file, text] = *job;
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(ReceiptPDF-\d+\.pdf)")));
  // A plain PDF that a viewer opens as it is: no job-language wrapper around it.
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(data.starts_with("%PDF-")) << data.substr(0, 40);
  EXPECT_NE(data.find("%%EOF", data.size() - std::min<std::size_t>(data.size(), 16)), std::string::npos);

  std::size_t at = 0;
  for (std::string want : {std::string("PELMAR PIZZA"), "Pedido " + marker, std::string(48, '-'),
                           std::string("1x Açaí 500ml"), kLongNote.substr(0, 48) + "\n",
                           kLongNote.substr(48), std::string("Total: R$ 20.00")}) {
    std::size_t found = text.find(want, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << want << "\n" << text;
    if (found != std::string::npos) at = found + want.size();
  }
}

// A test print and an order print may run at the same time.
TEST_F(DriverCups, TwoPrintsAtOnceBothLand) {
  const std::string first = unique_marker("first");
  const std::string second = unique_marker("second");
  Status a, b;
  std::thread other([&] { a = print_via_driver(queue("ReceiptPDF"), receipt(first), *make_platform().gdi); });
  b = print_via_driver(queue("ReceiptPDF"), receipt(second), *make_platform().gdi);
  other.join();
  ASSERT_EQ(a, Status{});
  ASSERT_EQ(b, Status{});
  EXPECT_TRUE(landed(first));
  EXPECT_TRUE(landed(second));
}

TEST_F(DriverCups, UnknownQueueCannotBeOpened) {
  EXPECT_EQ(print_via_driver(queue("NoSuchQueue"), receipt("x"), *make_platform().gdi).error(),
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
  ASSERT_EQ(print_via_driver(queue("ReceiptPDF"), receipt(later), *make_platform().gdi), Status{});
  ASSERT_TRUE(landed(later));
  EXPECT_FALSE(landed(failed, std::chrono::seconds(0)));
}

struct Word {
  double x_min, y_min, x_max;
  std::string text;
};

// Words of the first page with their boxes, in points.
std::vector<Word> pdf_words(const fs::path& file) {
  static const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>)re");
  std::vector<Word> out;
  const std::string html = run("pdftotext -bbox -l 1 '" + file.string() + "' - 2>/dev/null");
  for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it)
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), (*it)[4]});
  return out;
}

// The whole word: a part could match inside the order's marker, which holds
// the process id.
const Word* find_word(const std::vector<Word>& words, const std::string& text) {
  for (const auto& w : words)
    if (w.text == text) return &w;
  return nullptr;
}

// The page is the queue's default media, the job asks for no scaling, and
// line separators inside a text draw nothing on a second line.
TEST_F(DriverCups, PageFollowsTheQueueMediaAndIsNotScaled) {
  constexpr double kPtPerMm = 72 / 25.4;
  struct Case {
    const char* page_size;
    double width_pt, height_pt;
  };
  for (const Case& c : {Case{"Letter", 612, 792}, Case{"A6", 297.6, 419.5}}) {
    SCOPED_TRACE(c.page_size);
    TestQueue media("DriverMedia", "capture:" + out_.string(),
                    std::string("-P /usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd -o PageSize=") +
                        c.page_size);
    ASSERT_TRUE(media.ok());
    const std::string marker = unique_marker("media");
    ReceiptDocument doc = receipt(marker);
    push_text_line(doc, "2x P\u00e3o\u2028de\u2029queijo");
    ASSERT_EQ(print_via_driver(queue(media.name()), doc, *make_platform().gdi), Status{});

    auto job = captured(media.name(), marker);
    ASSERT_TRUE(job) << "no job captured on " << media.name() << " holds " << marker;
    const fs::path file = job->first;

    std::smatch size;
    const std::string info = run("pdfinfo '" + file.string() + "' 2>/dev/null");
    ASSERT_TRUE(std::regex_search(info, size, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) << info;
    EXPECT_NEAR(std::stod(size[1]), c.width_pt, 1);
    EXPECT_NEAR(std::stod(size[2]), c.height_pt, 1);

    // The 48-column separator spans the 80 mm paper less its margins and
    // what the cell rounding leaves; a page fitted onto the paper would be smaller.
    auto words = pdf_words(file);
    const Word* separator = find_word(words, std::string(48, '-'));
    ASSERT_TRUE(separator) << info;
    const double separator_mm = (separator->x_max - separator->x_min) / kPtPerMm;
    EXPECT_GT(separator_mm, 70.0);
    EXPECT_LT(separator_mm, 78.5);

    const Word* first = find_word(words, "2x");
    const Word* last = find_word(words, "queijo");
    ASSERT_TRUE(first && last);
    EXPECT_NEAR(first->y_min, last->y_min, 0.5) << "the separators broke the line";
  }
}

// A queue that refuses jobs fails the print at the end, and nothing lands.
TEST_F(DriverCups, RefusedJobFailsTheEndOfTheDocument) {
  TestQueue refusing("DriverRefusing", "capture:" + out_.string());
  ASSERT_TRUE(refusing.ok() && refusing.reject());

  auto status = print_via_driver(queue(refusing.name()), receipt("refused"), *make_platform().gdi);

  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Falha ao concluir o envio à fila de impressão. Confira a fila antes de reenviar.");
  for (const auto& entry : fs::directory_iterator(out_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(refusing.name() + "-")) << entry.path();
}

// Driver prints on a print server of the test's own, which it ends.
class DriverOwnCupsServer : public DriverCups {
 protected:
  void SetUp() override {
    PELMAR_NEEDS(print_server);
    server_ = std::make_unique<PrivateCupsServer>();
    ASSERT_TRUE(server_->ok());
    DriverCups::SetUp();  // its capture folder
  }
  void TearDown() override { server_.reset(); }
  std::unique_ptr<PrivateCupsServer> server_;
};

// The PDF goes into the socket of a server frozen right after it created the
// job; the server then ends (SIGTERM through the stop script, or SIGKILL)
// without having read it: the end of the document fails, and nothing prints
// once the server is back.
TEST_F(DriverOwnCupsServer, DocumentTheServerNeverReadFailsTheEndAndNeverPrints) {
  struct End {
    const char* name;
    bool (PrivateCupsServer::*end)();
  };
  for (const End& end : {End{"SIGTERM", &PrivateCupsServer::stop}, End{"SIGKILL", &PrivateCupsServer::kill}}) {
    SCOPED_TRACE(end.name);
    const std::string unread = unique_marker("unread");
    std::future<Status> printing;
    {
      FreezeBeforeNextDocument freeze(server_->pid_file());
      printing = std::async(std::launch::async,
                            [&] { return print_via_driver(queue("ReceiptPDF"), receipt(unread), *make_platform().gdi); });
      ASSERT_TRUE(freeze.written(std::chrono::seconds(60)));
    }
    ASSERT_TRUE((server_.get()->*end.end)());
    const Status status = printing.get();
    ASSERT_TRUE(server_->start());

    ASSERT_FALSE(status.has_value()) << "reported printed";
    EXPECT_EQ(status.error(), "Falha ao concluir o envio à fila de impressão. Confira a fila antes de reenviar.");
    // The queue prints in order: once a later job has landed, the lost one would have too.
    const std::string later = unique_marker("later");
    ASSERT_EQ(print_via_driver(queue("ReceiptPDF"), receipt(later), *make_platform().gdi), Status{});
    ASSERT_TRUE(landed(later));
    EXPECT_FALSE(landed(unread, std::chrono::seconds(0)));
  }
}

}  // namespace
}  // namespace pelmar::fakes
