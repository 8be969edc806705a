// Raw printing and listing against the private CUPS server of scripts/with-services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "core/console.hpp"
#include "core/unicode.hpp"
#include "platform/linux/linux_parts.hpp"
#include "platform/platform.hpp"
#include "printer/dispatch.hpp"
#include "printer/listing.hpp"
#include "printer/receipts.hpp"
#include "printer/driver_printing.hpp"
#include "support/cups_queues.hpp"
#include "test_services.hpp"

namespace pelmar {
namespace {

class CupsPrintTest : public testing::Test {
 protected:
  void SetUp() override { PELMAR_NEEDS(print_server); }
  ConsoleCapture console;
  Platform system = make_platform();

  int job_id_from_console() const {
    static const std::regex job_line(R"(\[Pelmar\] Job ID: (\d+))");
    for (const auto& t : console.texts()) {
      std::smatch m;
      if (std::regex_match(t, m, job_line)) return std::stoi(m[1]);
    }
    return 0;
  }
};

PrinterDevice spooler_printer(const std::string& name) {
  PrinterDevice p;
  p.system_name = name;
  p.connection_type = "windows_spooler";
  p.print_mode = "escpos";
  p.paper_width_mm = 80;
  return p;
}

PrintJobResponse sample_job() {
  PrintJobResponse job;
  auto& o = job.payload;
  o.code = "77";
  o.establishment_name = "Pastelaria São João";
  o.customerName = "Zé";
  PrintOrderItemPayload item;
  item.quantity = 3;
  item.productName = "Pastel de queijo com orégano e azeitona, porção grande";
  item.total = 29.7;
  o.items = {item};
  o.subtotal = 29.7;
  o.total = 29.7;
  return job;
}

TEST_F(CupsPrintTest, OrderReceiptLandsByteExactOnTheRawQueue) {
  const ReceiptDocument doc = build_order_receipt(sample_job(), 80);
  ASSERT_TRUE(print_document(spooler_printer("ReceiptRaw"), doc, *system.spooler, *system.gdi, system.names))
      << testing::PrintToString(console.texts());
  const int job_id = job_id_from_console();
  ASSERT_GT(job_id, 0);
  EXPECT_THAT(console.texts(), testing::Contains("[Pelmar] Job criado: " + std::to_string(job_id)));
  const auto captured = read_captured_job("ReceiptRaw", job_id);
  ASSERT_TRUE(captured) << "no captured file for job " << job_id;
  EXPECT_EQ(*captured, doc.bytes);
  EXPECT_NE(captured->find("\x1B\x40"), std::string::npos);
  EXPECT_NE(captured->find("Pastelaria São João"), std::string::npos);
  // This system and its spooler are named as they are, not as Windows.
  EXPECT_THAT(console.texts(), testing::IsSupersetOf({"[Pelmar] Sistema operacional: Linux", "[Pelmar] Método: CUPS"}));
}

TEST_F(CupsPrintTest, TestReceiptPrintsOnAQueueOfItsOwn) {
  TestQueue queue("PelmarTest");
  ASSERT_TRUE(queue.ok());
  PrinterDevice p = spooler_printer(queue.name());
  p.paper_width_mm = 58;
  const auto sent = print_test_receipt(p, *system.spooler, *system.gdi, system.names);
  ASSERT_TRUE(sent) << sent.error();
  const auto captured = read_captured_job(queue.name(), job_id_from_console());
  ASSERT_TRUE(captured);
  EXPECT_EQ(*captured, test_receipt_document(58).bytes);
}

TEST_F(CupsPrintTest, MissingPrinterGivesTheOpenFailureText) {
  const auto result = print_raw_spooler(spooler_printer("NoSuchQueue"), "x", *system.spooler, system.names);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Não foi possível abrir a impressora 'NoSuchQueue': The printer or class does not exist. (0x80070406)");
}

TEST_F(CupsPrintTest, NamesWithControlCharactersOrBlanksAreNotFound) {
  for (const std::string name : {"Receipt\tRaw", "ReceiptRaw\n", "ReceiptRaw ", "Receipt/Raw"}) {
    const auto result = print_raw_spooler(spooler_printer(name), "x", *system.spooler, system.names);
    ASSERT_FALSE(result) << name;
    EXPECT_THAT(result.error(), testing::HasSubstr("(0x80070406)")) << name;
  }
}

TEST_F(CupsPrintTest, RejectingQueueFailsAndLeavesNoJob) {
  TestQueue queue("PelmarReject");
  ASSERT_TRUE(queue.ok());
  ASSERT_TRUE(queue.reject());
  const auto result = print_raw_spooler(spooler_printer(queue.name()), "\x1B@reject\n", *system.spooler, system.names);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(),
              testing::StartsWith("Não foi possível iniciar o documento de impressão. Código do CUPS: "));
  EXPECT_EQ(all_jobs(queue.name()), 0);
}

TEST_F(CupsPrintTest, AbortedJobIsAFailureNotASuccess) {
  // The capture backend cannot write into a folder that does not exist, and
  // the server aborts jobs whose backend fails.
  TestQueue queue("PelmarAbort", "capture:/nonexistent-pelmar-dir");
  ASSERT_TRUE(queue.ok());
  const auto result = print_raw_spooler(spooler_printer(queue.name()), "\x1B@abort\n", *system.spooler, system.names);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Erro ao finalizar documento. Código do CUPS: 1288");
  EXPECT_EQ(active_jobs(queue.name()), 0);
}

TEST_F(CupsPrintTest, HeldJobIsAFailureAndIsCancelled) {
  TestQueue queue("PelmarHeld");
  ASSERT_TRUE(queue.ok());
  ASSERT_TRUE(queue.hold_new_jobs());
  const auto result = print_raw_spooler(spooler_printer(queue.name()), "\x1B@held\n", *system.spooler, system.names);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Erro ao finalizar documento. Código do CUPS: 1028");  // not possible
  EXPECT_EQ(active_jobs(queue.name()), 0);
  EXPECT_EQ(all_jobs(queue.name()), 1);
}

TEST_F(CupsPrintTest, JobStillQueuedWhenTheWatchEndsIsHandedOver) {
  TestQueue queue("PelmarStopped");
  ASSERT_TRUE(queue.ok());
  ASSERT_TRUE(queue.disable());
  const auto result = print_raw_spooler(spooler_printer(queue.name()), "\x1B@later\n", *system.spooler, system.names);
  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(console.texts(), testing::Contains("[Pelmar] Impressão enviada com sucesso."));
  EXPECT_EQ(active_jobs(queue.name()), 1);  // left to the spooler, not cancelled
}

TEST_F(CupsPrintTest, ListingReturnsTheQueuesInOrder) {
  TestQueue lower("alpha");
  TestQueue upper("Alpha");
  ASSERT_TRUE(lower.ok() && upper.ok());
  QueueListHeldStill still;
  const auto printers = list_windows_printers(*system.spooler, system.names);
  ASSERT_TRUE(printers) << printers.error();
  std::vector<std::string> names;
  for (const auto& p : *printers) {
    names.push_back(*p.system_name);
    EXPECT_EQ(p.product, p.system_name);
    EXPECT_EQ(p.connection_type, "windows_spooler");
  }
  EXPECT_THAT(names, testing::IsSupersetOf({std::string("ReceiptPDF"), std::string("ReceiptRaw"), lower.name(),
                                            upper.name()}));
  EXPECT_TRUE(std::is_sorted(printers->begin(), printers->end(), compare_printer_names));
  const auto pdf = std::find(names.begin(), names.end(), "ReceiptPDF");
  const auto raw = std::find(names.begin(), names.end(), "ReceiptRaw");
  EXPECT_LT(pdf, raw);
  EXPECT_THAT(console.texts(), testing::Contains(testing::StartsWith("[Pelmar] CUPS encontrou ")));
  EXPECT_THAT(console.texts(), testing::Contains("[Pelmar] Impressora CUPS: ReceiptRaw"));
}

template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Tests that stop, restart or freeze the print server, each on a server of its own.
class OwnCupsServerTest : public CupsPrintTest {
 protected:
  void SetUp() override {
    CupsPrintTest::SetUp();
    if (IsSkipped()) return;
    server = std::make_unique<PrivateCupsServer>();
    ASSERT_TRUE(server->ok());
  }
  void TearDown() override { server.reset(); }

  int job_created() const {
    static const std::regex created(R"(\[Pelmar\] Job criado: (\d+))");
    for (const auto& t : console.texts()) {
      std::smatch m;
      if (std::regex_match(t, m, created)) return std::stoi(m[1]);
    }
    return 0;
  }

  std::unique_ptr<PrivateCupsServer> server;
};

TEST_F(OwnCupsServerTest, ServerGoneWhileWatchingAnAcceptedJobIsHandedOverAndPrintsWhenBack) {
  // The backend holds the job in "processing" for longer than the watch lasts.
  TestQueue queue("PelmarSlow", server->slow_capture_uri(4));
  ASSERT_TRUE(queue.ok());
  const std::string bytes = "\x1B@handed over\n";
  auto printing = std::async(std::launch::async, [&] {
    return print_raw_spooler(spooler_printer(queue.name()), bytes, *system.spooler, system.names);
  });
  int job_id = 0;
  // Processing means CUPS took the whole document; the watch runs from then on.
  ASSERT_TRUE(eventually([&] {
    job_id = job_created();
    return job_id > 0 && job_state(queue.name(), job_id) == IPP_JSTATE_PROCESSING;
  })) << testing::PrintToString(console.texts());
  ASSERT_TRUE(server->stop());
  const auto result = printing.get();
  ASSERT_TRUE(server->start());

  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(console.texts(), testing::Contains("[Pelmar] Impressão enviada com sucesso."));
  const auto captured = read_captured_job(queue.name(), job_id);
  ASSERT_TRUE(captured) << "job " << job_id << " never printed after the restart";
  EXPECT_EQ(*captured, bytes);
}

TEST_F(OwnCupsServerTest, FrozenServerFailsLookUpsWithinTheLimitAndListingReportsIt) {
  TestQueue queue("PelmarFrozen");
  ASSERT_TRUE(queue.ok());
  const auto spooler = new_cups_spooler({.lookup = std::chrono::milliseconds(500), .document = std::chrono::seconds(2)});
  ASSERT_TRUE(server->hang());
  // Each step fails with its usual text rather than waiting for the server.
  const auto listed = list_windows_printers(*spooler, system.names);
  EXPECT_THAT(console.texts(), testing::Contains("[Pelmar] Nenhuma impressora instalada encontrada."));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  std::uint32_t needed = 0, returned = 0;
  std::vector<std::byte> buffer(4096);
  EXPECT_FALSE(spooler->enum_printers(kEnumLocalAndConnections, buffer, needed, returned));
  const auto printed = print_raw_spooler(spooler_printer(queue.name()), "\x1B@frozen\n", *spooler, system.names);
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "Não foi possível abrir a impressora '" + queue.name() +
                                "': The print server did not answer in time. (0x800705B4)");

  // Back again: the same spooler finds the server as before.
  ASSERT_TRUE(server->resume());
  const auto again = print_raw_spooler(spooler_printer(queue.name()), "\x1B@thawed\n", *spooler, system.names);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(read_captured_job(queue.name(), job_id_from_console()));
}

TEST_F(OwnCupsServerTest, DocumentCutOffByTheLimitFailsAndNeverPrints) {
  TestQueue queue("PelmarCutOff");
  ASSERT_TRUE(queue.ok());
  const auto spooler = new_cups_spooler({.lookup = std::chrono::milliseconds(500), .document = std::chrono::seconds(2)});
  PrinterHandle handle = nullptr;
  ASSERT_TRUE(spooler->open_printer(utf8_to_utf16(queue.name()), handle));
  const std::uint32_t job_id = spooler->start_doc(handle, {u"Pelmar - Pedido", std::nullopt, u"RAW"});
  ASSERT_GT(job_id, 0u);
  ASSERT_TRUE(server->hang());
  // Far more than the socket holds: the send stalls on the frozen server.
  const std::vector<std::byte> data(16 << 20, std::byte{'x'});
  std::uint32_t written = 0;
  const bool sent = spooler->start_page(handle) && spooler->write(handle, data, written);
  EXPECT_FALSE(sent);
  EXPECT_EQ(spooler->last_error(), 1460u);  // ERROR_TIMEOUT
  EXPECT_FALSE(spooler->end_doc(handle));
  EXPECT_TRUE(spooler->close_printer(handle));

  // When the server answers again, the job is cancelled before it can print.
  ASSERT_TRUE(server->resume());
  const auto listed = list_windows_printers(*spooler, system.names);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_TRUE(eventually([&] {
    const auto state = job_state(queue.name(), static_cast<int>(job_id));
    return state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED;
  })) << "job state " << job_state(queue.name(), static_cast<int>(job_id)).value_or(-1);
  EXPECT_FALSE(std::filesystem::exists(cups_capture_dir() + "/" + queue.name() + "-" + std::to_string(job_id) + ".bin"));
}

TEST_F(OwnCupsServerTest, FrozenServerFailsADriverPrintAndTheNextOnePrints) {
  PrinterDevice pdf = spooler_printer("ReceiptPDF");
  pdf.print_mode = "driver";
  const ReceiptDocument doc = build_order_receipt(sample_job(), 80);
  ASSERT_TRUE(server->hang());
  const auto frozen = print_via_driver(pdf, doc, *system.gdi);
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error(), "Não foi possível abrir o driver da impressora.");

  ASSERT_TRUE(server->resume());
  const auto thawed = print_via_driver(pdf, doc, *system.gdi);
  ASSERT_TRUE(thawed) << thawed.error();
  EXPECT_TRUE(eventually([&] {
    for (const auto& e : std::filesystem::directory_iterator(cups_capture_dir())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("ReceiptPDF-") && name.ends_with(".pdf")) return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace pelmar
