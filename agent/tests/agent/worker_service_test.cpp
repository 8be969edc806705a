// The worker against the local ordering service and the private print server.
#include <gtest/gtest.h>

#include "support/cups_queues.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "agent/worker.hpp"
#include "api/client.hpp"
#include "core/console.hpp"
#include "fake_service/fake_service.hpp"
#include "printer/receipts.hpp"
#include "support/command_harness.hpp"
#include "test_services.hpp"

namespace pelmar {
namespace {

using namespace pelmar::testing;
using nlohmann::json;
namespace fs = std::filesystem;

// Lists the files now in dir; comparing two such sets finds the files a print added.
std::set<fs::path> captured(const fs::path& dir) {
  std::set<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.insert(e.path());
  return files;
}

// Polls done every 50 ms until it holds or limit passes, then checks once more so a condition met
// just at the deadline still counts.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class WorkerWithService : public ::testing::Test {
 protected:
  // The seeded store s1 under tenant t1 is the store the agent registers for and the one the
  // queued jobs name, so the worker takes those jobs.
  void SetUp() override {
    PELMAR_NEEDS(print_server);
    out_dir = cups_capture_dir();
    fake::Seed seed;
    seed.accounts.push_back(
        {"caixa@example.com", "s3nha", {{"id", "u1"}, {"name", "Caixa"}, {"email", "caixa@example.com"}}, {}});
    seed.stores.push_back({"s1", "t1", "Loja Centro"});
    service = std::make_unique<fake::FakeService>(std::move(seed));
    ASSERT_TRUE(service->start());
    // The base URL must point at the local service before the login and registration commands run,
    // since they reach the API through this context.
    h.ctx->api_base_url = service->base_url();
    // Signed in and registered the way the page does it.
    ASSERT_TRUE(h.call("login", {{"email", "caixa@example.com"}, {"password", "s3nha"}}).reply->ok);
    auto reg = h.call("register_agent", {{"storeId", "s1"}, {"name", "Caixa"}}).reply;
    ASSERT_TRUE(reg && reg->ok) << (reg ? reg->text : "no answer");
  }

  // Saves the default printer through the same command the page uses, in escpos mode with 80 mm
  // paper.
  void choose_printer(const std::string& queue) {
    json printer = {{"system_name", queue}, {"print_mode", "escpos"}, {"paper_width_mm", 80}};
    auto reply = h.call("set_default_printer", {{"printer", printer}}).reply;
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->text : "no answer");
  }

  // The job as the agent reads it from the service, before anyone claims it.
  PrintJobResponse listed_job(const std::string& id) {
    // Shared with the task: it may still be inside set_value when this thread wakes.
    auto got = std::make_shared<std::promise<Result<PrintJobsResponse>>>();
    // Fetches the list on the harness runtime with the agent token that SetUp's registration
    // stored, while this thread blocks on the future until the coroutine sets it.
    auto answer = got->get_future();
    h.runtime.spawn([](std::string base, std::string token, std::shared_ptr<std::promise<Result<PrintJobsResponse>>> out)
                        -> asio::awaitable<void> {
      auto client = new_api_client(make_platform().http_client, std::move(base));
      if (!client) {
        out->set_value(fail(client.error()));
        co_return;
      }
      auto fetch = fetch_jobs(*client, std::move(token));
      out->set_value(co_await std::move(fetch));
    }(service->base_url(), *session_snapshot(*h.ctx->session)->agent_token, got));
    auto jobs = answer.get();
    EXPECT_TRUE(jobs) << jobs.error();
    if (jobs) {
      for (auto& j : jobs->data) {
        if (j.id == id) return j;
      }
    }
    // On a failed fetch or a missing id the test is marked failed and an empty job is returned, so
    // the caller keeps running.
    ADD_FAILURE() << "job " << id << " not listed";
    return {};
  }

  void start_worker() {
    // Runs the worker on the harness runtime with the platform, session, settings, status and base
    // URL the commands filled in.
    h.runtime.spawn(run_worker(h.ctx->platform, *h.ctx->session, *h.ctx->settings, *h.ctx->status, h.ctx->api_base_url));
  }

  std::vector<fake::JobEvent> events_of(const std::string& id) {
    // Keeps the service's events for one job, in the order the service gives them.
    std::vector<fake::JobEvent> out;
    for (auto& e : service->events()) {
      if (e.job_id == id) out.push_back(e);
    }
    return out;
  }

  CommandHarness h;
  std::unique_ptr<fake::FakeService> service;
  fs::path out_dir;
};

TEST_F(WorkerWithService, QueuedJobIsClaimedPrintedByteExactAndConfirmed) {
  // A queue of its own: other tests print raw jobs at the same time.
  TestQueue own("WorkerRaw", "capture:" + out_dir.string());
  ASSERT_TRUE(own.ok());
  const std::string& queue = own.name();
  QueueListHeldStill still;  // the worker lists the printers to find its own
  choose_printer(queue);
  auto id = service->queue_job({{"storeId", "s1"}, {"tenantId", "t1"}, {"code", "1042"}});
  ASSERT_TRUE(id) << id.error();
  // The expected bytes are built from the job as listed, before the worker claims it, with the 80
  // mm width chosen above.
  auto expected = build_order_receipt(listed_job(*id), 80).bytes;
  // Files already in the capture directory are left out when looking for this print.
  auto before = captured(out_dir);

  ConsoleCapture console;
  start_worker();
  ASSERT_TRUE(eventually([&] { return service->job_state(*id) == "printed"; }))
      << "job state: " << service->job_state(*id).value_or("?");

  auto events = events_of(*id);
  // Exactly two events: the claim, then the confirmation with a 2xx answer, e.g. 201 / 100 == 2; a
  // second print or report would add more.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].action, "printing");
  EXPECT_EQ(events[1].action, "printed");
  EXPECT_EQ(events[1].status / 100, 2);

  std::vector<fs::path> fresh;
  ASSERT_TRUE(eventually([&] {
    fresh.clear();
    for (auto& p : captured(out_dir)) {
      // Only new files named after this queue followed by a dash belong to this print, and exactly
      // one must appear.
      if (!before.contains(p) && p.filename().string().starts_with(queue + "-")) fresh.push_back(p);
    }
    return !fresh.empty();
  }));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(read_all(fresh[0]), expected);

  auto status = worker_status_snapshot(*h.ctx->status);
  EXPECT_EQ(status->last_printed_order, "1042");
  auto texts = console.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "[Pelmar] Pedido #1042 impresso com sucesso."), texts.end());
}

TEST_F(WorkerWithService, RejectingQueueReportsTheJobFailedWithThePrintingMessage) {
  TestQueue rejecting("Rejecting", "capture:" + out_dir.string());
  ASSERT_TRUE(rejecting.ok() && rejecting.reject());
  QueueListHeldStill still;  // the worker lists the printers to find its own
  choose_printer(rejecting.name());
  auto id = service->queue_job({{"storeId", "s1"}, {"tenantId", "t1"}, {"code", "2001"}});
  ASSERT_TRUE(id) << id.error();
  ConsoleCapture console;
  start_worker();
  ASSERT_TRUE(eventually([&] { return service->job_state(*id) == "failed"; }))
      << "job state: " << service->job_state(*id).value_or("?");

  auto events = events_of(*id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].action, "printing");
  EXPECT_EQ(events[1].action, "failed");
  // The failure must carry a message, and the console's printing error line must end with that
  // same text.
  ASSERT_TRUE(events[1].message);
  EXPECT_FALSE(events[1].message->empty());
  // The message reported is the one the printing gave, as the console shows it.
  auto texts = console.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "[Pelmar] Erro imprimindo pedido #2001: " + *events[1].message),
            texts.end());
}

TEST_F(WorkerWithService, FrozenPrintServerShowsThePrinterUnreachablePassesGoOnAndTheNextOrderPrintsOnce) {
  // Frozen on purpose: a server of this test's own.
  PrivateCupsServer server;
  ASSERT_TRUE(server.ok());
  TestQueue queue("WorkerFrozen");
  ASSERT_TRUE(queue.ok());
  choose_printer(queue.name());
  auto state = [&] { return worker_status_snapshot(*h.ctx->status)->state; };
  ConsoleCapture console;
  start_worker();
  ASSERT_TRUE(eventually([&] { return state() == "ready"; })) << state();

  // hang freezes the print server, so the printer look-up waits until its limit.
  ASSERT_TRUE(server.hang());
  // The printer look-up gives up at its limit: the page shows the printer as
  // unreachable instead of "ready" for as long as the server hangs.
  ASSERT_TRUE(eventually([&] { return state() == "printer_missing"; }, std::chrono::seconds(30))) << state();
  EXPECT_EQ(worker_status_snapshot(*h.ctx->status)->message, "Conecte a impressora padrão.");
  auto id = service->queue_job({{"storeId", "s1"}, {"tenantId", "t1"}, {"code", "3001"}});
  ASSERT_TRUE(id) << id.error();
  // Passes go on, each one asking the server again.
  auto look_ups = [&] {
    const auto texts = console.texts();
    return std::count(texts.begin(), texts.end(), "[Pelmar] Nenhuma impressora instalada encontrada.");
  };
  // Each pass that cannot find the printer writes this line, so two more of them mean at least two
  // further passes ran while the server hung.
  const auto seen = look_ups();
  EXPECT_TRUE(eventually([&] { return look_ups() >= seen + 2; }, std::chrono::seconds(60)));
  EXPECT_EQ(state(), "printer_missing");
  EXPECT_EQ(service->job_state(*id), "pending");  // never taken while the printer could not be found

  // After resume the next pass finds the printer, and the pending job is claimed and printed once.
  ASSERT_TRUE(server.resume());
  ASSERT_TRUE(eventually([&] { return service->job_state(*id) == "printed"; }))
      << "job state: " << service->job_state(*id).value_or("?");
  auto events = events_of(*id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].action, "printing");
  EXPECT_EQ(events[1].action, "printed");
  // Only .bin files of this queue count as prints; exactly one must exist and hold the order code.
  auto prints = [&] {
    std::vector<fs::path> files;
    for (auto& p : captured(cups_capture_dir())) {
      if (p.filename().string().starts_with(queue.name() + "-") && p.extension() == ".bin") files.push_back(p);
    }
    return files;
  };
  ASSERT_TRUE(eventually([&] { return !prints().empty(); }));
  const auto files = prints();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(read_all(files[0]).find("3001"), std::string::npos);
}

}  // namespace
}  // namespace pelmar
