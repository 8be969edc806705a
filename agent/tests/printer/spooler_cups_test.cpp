// Raw printing and listing against the private CUPS server of scripts/with-services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

  // The job of the last print that created one.
  int job_created() const {
    static const std::regex created(R"(\[Pelmar\] Job criado: (\d+))");
    int job_id = 0;
    for (const auto& t : console.texts()) {
      std::smatch m;
      if (std::regex_match(t, m, created)) job_id = std::stoi(m[1]);
    }
    return job_id;
  }

  // Whether the print's document was all written (its console line).
  bool document_sent() const {
    for (const auto& t : console.texts()) {
      if (t.ends_with(" bytes enviados.")) return true;
    }
    return false;
  }

  std::unique_ptr<PrivateCupsServer> server;
};

TEST_F(OwnCupsServerTest, ServerGoneWhileWatchingAnAcceptedJobIsHandedOverAndPrintsWhenBack) {
  // The backend holds the job in "processing" for longer than the watch lasts.
  TestQueue queue("PelmarSlow", server->slow_capture_uri(4));
  ASSERT_TRUE(queue.ok());
  const std::string bytes = "\x1B@handed over\n";
  // The watch waits for a server that stops answering up to the document's
  // limit, kept short here: this server is back only after that.
  const auto spooler = new_cups_spooler({.lookup = std::chrono::seconds(5), .document = std::chrono::seconds(3)});
  auto printing = std::async(std::launch::async, [&] {
    return print_raw_spooler(spooler_printer(queue.name()), bytes, *spooler, system.names);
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

// Files in the capture folder that hold `marker`.
std::vector<std::string> printed_with(const std::string& marker) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(cups_capture_dir())) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.find(marker) != std::string::npos) files.push_back(e.path().filename().string());
  }
  return files;
}

// How a test ends its print server: the stop script's SIGTERM (a frozen server
// keeps it pending until the script kills it) or SIGKILL at once.
struct ServerEnd {
  const char* name;
  bool (PrivateCupsServer::*end)();
};
constexpr ServerEnd kServerEnds[] = {{"SIGTERM", &PrivateCupsServer::stop}, {"SIGKILL", &PrivateCupsServer::kill}};

// The whole receipt goes into the socket of a server frozen right after it
// created the job; the server then ends without having read it. No answer to
// the document was ever read: the print fails, and nothing prints once the
// server is back, not even a job of another program that gets the same number.
TEST_F(OwnCupsServerTest, DocumentTheServerNeverReadFailsAndNeverPrints) {
  for (const auto& end : kServerEnds) {
    SCOPED_TRACE(end.name);
    const std::string marker = std::string("unread-") + end.name;
    std::future<Status> printing;
    {
      FreezeBeforeNextDocument freeze(server->pid_file());
      printing = std::async(std::launch::async, [&] {
        return print_raw_spooler(spooler_printer("ReceiptRaw"), "\x1B@" + marker + "\n", *system.spooler,
                                 system.names);
      });
      ASSERT_TRUE(freeze.written(std::chrono::seconds(30))) << testing::PrintToString(console.texts());
    }
    ASSERT_TRUE((server.get()->*end.end)());
    const Status result = printing.get();
    ASSERT_TRUE(server->start());

    ASSERT_FALSE(result) << "reported printed: " << testing::PrintToString(console.texts());
    EXPECT_THAT(result.error(), testing::StartsWith("Erro ao finalizar documento. Código do CUPS: "));
    EXPECT_THAT(console.texts(), testing::Not(testing::Contains("[Pelmar] Impressão enviada com sucesso.")));
    const int lost_job = job_created();
    ASSERT_GT(lost_job, 0);

    // Another program's job first: after the crash it may get the lost job's number.
    const std::string other = std::string("other-") + end.name;
    const int other_job = submit_raw_job("ReceiptRaw", "\x1B@" + other + "\n");
    ASSERT_GT(other_job, 0);
    // Then our next print, which sends the cancels kept for the server.
    const std::string later = std::string("later-") + end.name;
    const auto again = print_raw_spooler(spooler_printer("ReceiptRaw"), "\x1B@" + later + "\n", *system.spooler,
                                         system.names);
    ASSERT_TRUE(again) << again.error();
    // The queue prints in order: once both later jobs are on paper, the lost one would be too.
    EXPECT_TRUE(read_captured_job("ReceiptRaw", other_job)) << "the other program's job " << other_job << " never printed";
    EXPECT_TRUE(read_captured_job("ReceiptRaw", job_id_from_console()));
    EXPECT_THAT(printed_with(marker), testing::IsEmpty());
    console.clear();
  }
}

// Printer handles and listings of a thread share the connection it keeps: a
// server that restarted or crashed since is connected to anew.
TEST_F(OwnCupsServerTest, KeptConnectionFollowsARestartedServer) {
  ASSERT_TRUE(print_raw_spooler(spooler_printer("ReceiptRaw"), "\x1B@first\n", *system.spooler, system.names));
  for (const auto& end : kServerEnds) {
    SCOPED_TRACE(end.name);
    ASSERT_TRUE((server.get()->*end.end)());
    ASSERT_TRUE(server->start());
    console.clear();
    const std::string bytes = std::string("\x1B@after ") + end.name + "\n";
    const auto printed = print_raw_spooler(spooler_printer("ReceiptRaw"), bytes, *system.spooler, system.names);
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_TRUE(eventually([&] { return printed_with(std::string("after ") + end.name).size() == 1; }));
    const auto listed = list_windows_printers(*system.spooler, system.names);
    ASSERT_TRUE(listed) << listed.error();
  }
}

// CUPS leaves its last error as an earlier request set it when the connection
// breaks before the answer: here, on a thread whose last lookup found no such
// queue, the server is killed while it holds the open's lookup.
TEST_F(OwnCupsServerTest, OpenCutOffByACrashSaysTheServerWentAway) {
  std::promise<void> looked_up_missing;
  std::promise<void> frozen;
  auto opening = std::async(std::launch::async, [&] {
    EXPECT_FALSE(print_raw_spooler(spooler_printer("NoSuchQueue"), "x", *system.spooler, system.names));
    looked_up_missing.set_value();
    frozen.get_future().wait();
    return print_raw_spooler(spooler_printer("ReceiptRaw"), "\x1B@x\n", *system.spooler, system.names);
  });
  looked_up_missing.get_future().wait();
  ASSERT_TRUE(server->hang());
  frozen.set_value();
  // The lookup is written at once; the frozen server answers nothing.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(server->kill());
  const Status opened = opening.get();
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error(), testing::StartsWith("Não foi possível abrir a impressora 'ReceiptRaw': "));
  EXPECT_THAT(opened.error(), testing::AnyOf(testing::HasSubstr("The print server closed the connection without answering."),
                                              testing::HasSubstr("No print server answers at ")));
  EXPECT_THAT(opened.error(), testing::EndsWith("(0x80070502)"));
}

// An order waits behind another job; the server is killed while the watch
// polls it and is back a second later, without the job and handing out its
// number again: the order is a failure, never printed. After SIGTERM the
// server keeps the job: the watch goes on, and the order prints.
TEST_F(OwnCupsServerTest, JobTheServerLostInACrashIsAFailureAndAKeptOneIsWatched) {
  struct Case {
    ServerEnd end;
    bool kept;
  };
  for (const Case& c : {Case{kServerEnds[1], false}, Case{kServerEnds[0], true}}) {
    SCOPED_TRACE(c.end.name);
    TestQueue queue("PelmarBehind", server->slow_capture_uri(3));
    ASSERT_TRUE(queue.ok());
    ASSERT_GT(submit_raw_job(queue.name(), "\x1B@ahead\n"), 0);
    const std::string marker = std::string("behind-") + c.end.name;
    auto printing = std::async(std::launch::async, [&] {
      return print_raw_spooler(spooler_printer(queue.name()), "\x1B@" + marker + "\n", *system.spooler,
                               system.names);
    });
    ASSERT_TRUE(eventually([&] { return document_sent(); })) << testing::PrintToString(console.texts());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE((server.get()->*c.end.end)());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(server->start());
    const Status result = printing.get();

    if (c.kept) {
      ASSERT_TRUE(result) << result.error();
      const auto captured = read_captured_job(queue.name(), job_created());
      ASSERT_TRUE(captured) << "the kept job never printed";
      EXPECT_EQ(*captured, "\x1B@" + marker + "\n");
    } else {
      ASSERT_FALSE(result) << "reported printed: " << testing::PrintToString(console.texts());
      EXPECT_EQ(result.error(), "Erro ao finalizar documento. Código do CUPS: 1030");  // not found
      EXPECT_THAT(console.texts(), testing::Not(testing::Contains("[Pelmar] Impressão enviada com sucesso.")));
      EXPECT_THAT(printed_with(marker), testing::IsEmpty());
    }
    console.clear();
  }
}

}  // namespace
}  // namespace pelmar
