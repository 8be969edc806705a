// Raw printing and listing against the private CUPS server of scripts/with-services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/console.hpp"
#include "platform/platform.hpp"
#include "printer/dispatch.hpp"
#include "printer/listing.hpp"
#include "printer/receipts.hpp"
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

PrinterDevice raw_printer(const std::string& name) {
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
  ASSERT_TRUE(print_document(raw_printer("ReceiptRaw"), doc, *system.spooler, *system.gdi, system.names))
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
  PrinterDevice p = raw_printer(queue.name());
  p.paper_width_mm = 58;
  const auto sent = print_test_receipt(p, *system.spooler, *system.gdi, system.names);
  ASSERT_TRUE(sent) << sent.error();
  const auto captured = read_captured_job(queue.name(), job_id_from_console());
  ASSERT_TRUE(captured);
  EXPECT_EQ(*captured, test_receipt_document(58).bytes);
}

TEST_F(CupsPrintTest, MissingPrinterGivesTheOpenFailureText) {
  const auto result = print_raw_spooler(raw_printer("NoSuchQueue"), "x", *system.spooler, system.names);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Não foi possível abrir a impressora 'NoSuchQueue': The printer or class does not exist. (0x80070406)");
}

TEST_F(CupsPrintTest, NamesWithControlCharactersOrBlanksAreNotFound) {
  for (const std::string name : {"Receipt\tRaw", "ReceiptRaw\n", "ReceiptRaw ", "Receipt/Raw"}) {
    const auto result = print_raw_spooler(raw_printer(name), "x", *system.spooler, system.names);
    ASSERT_FALSE(result) << name;
    EXPECT_THAT(result.error(), testing::HasSubstr("(0x80070406)")) << name;
  }
}

TEST_F(CupsPrintTest, RejectingQueueFailsAndLeavesNoJob) {
  TestQueue queue("PelmarReject");
  ASSERT_TRUE(queue.ok());
  ASSERT_TRUE(queue.reject());
  const auto result = print_raw_spooler(raw_printer(queue.name()), "\x1B@reject\n", *system.spooler, system.names);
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
  const auto result = print_raw_spooler(raw_printer(queue.name()), "\x1B@abort\n", *system.spooler, system.names);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Erro ao finalizar documento. Código do CUPS: 1288");
  EXPECT_EQ(active_jobs(queue.name()), 0);
}

TEST_F(CupsPrintTest, HeldJobIsAFailureAndIsCancelled) {
  TestQueue queue("PelmarHeld");
  ASSERT_TRUE(queue.ok());
  ASSERT_TRUE(queue.hold_new_jobs());
  const auto result = print_raw_spooler(raw_printer(queue.name()), "\x1B@held\n", *system.spooler, system.names);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Erro ao finalizar documento. Código do CUPS: 1028");  // not possible
  EXPECT_EQ(active_jobs(queue.name()), 0);
  EXPECT_EQ(all_jobs(queue.name()), 1);
}

TEST_F(CupsPrintTest, JobStillQueuedWhenTheWatchEndsIsHandedOver) {
  TestQueue queue("PelmarStopped");
  ASSERT_TRUE(queue.ok());
  ASSERT_TRUE(queue.disable());
  const auto result = print_raw_spooler(raw_printer(queue.name()), "\x1B@later\n", *system.spooler, system.names);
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
  EXPECT_THAT(console.texts(), testing::Contains("[Pelmar] Impressora Windows: ReceiptRaw"));
}

}  // namespace
}  // namespace pelmar
