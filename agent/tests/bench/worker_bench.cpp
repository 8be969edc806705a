// The worker end to end: the real worker, the demo ordering service on
// loopback and a queue of its own on the private CUPS server (run it under
// scripts/with-services), with the jobs queued before the worker starts.
// Prints jobs/s, ms per job (median, p95), the TCP connections the worker
// opened, and the same queue's libcups floor (a raw job submitted and seen
// completed, measured in the same run) with the ratio of the two.
//
//   bench_worker [jobs (200)] [floor samples (40)]
#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/worker.hpp"
#include "api/client.hpp"
#include "fake_service/fake_service.hpp"
#include "platform/platform.hpp"
#include "printer/listing.hpp"
#include "runtime/runtime.hpp"
#include "support/cups_queues.hpp"
#include "temp_dir.hpp"
#include "test_services.hpp"

namespace pelmar {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

template <class T>
T run(Runtime& rt, asio::awaitable<T> task) {
  return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
}

// One raw job of `bytes` through libcups alone on a kept connection, until
// the server reports it completed; the time in ms, or a negative value.
double floor_job(http_t* http, const std::string& queue, const std::string& bytes) {
  const auto start = Clock::now();
  const int id = cupsCreateJob(http, queue.c_str(), "floor", 0, nullptr);
  if (id <= 0) return -1;
  if (cupsStartDocument(http, queue.c_str(), id, "floor", CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE ||
      cupsWriteRequestData(http, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE ||
      cupsFinishDocument(http, queue.c_str()) >= IPP_STATUS_REDIRECTION_OTHER_SITE)
    return -1;
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", id);
  for (;;) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    ipp_t* response = cupsDoRequest(http, request, "/");
    ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
    const int value = state != nullptr ? ippGetInteger(state, 0) : -1;
    ippDelete(response);
    if (value == IPP_JSTATE_COMPLETED) return Ms(Clock::now() - start).count();
    if (value < 0 || value == IPP_JSTATE_HELD || value >= IPP_JSTATE_STOPPED) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
}

struct Arrival {
  Clock::time_point at;
  std::string target;
  int remote_port;
};

// Standard output and error go to /dev/null while alive: the worker's console
// lines would bury the figures.
class QuietConsole {
 public:
  QuietConsole() : out_(dup(1)), err_(dup(2)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~QuietConsole() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  int out_, err_;
};

int bench(int jobs, int floor_samples) {
  if (auto missing = missing_test_service(TestService::print_server)) {
    std::fprintf(stderr, "bench_worker: %s\n", missing->c_str());
    return 2;
  }
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  TestQueue queue("BenchWorker");
  if (!queue.ok()) {
    std::fprintf(stderr, "bench_worker: cannot create a queue\n");
    return 1;
  }

  // The libcups floor on the same queue.
  std::vector<double> floor;
  {
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    const std::string kilobyte(1024, 'x');
    for (int i = 0; i < floor_samples && http != nullptr; ++i) {
      const double ms = floor_job(http, queue.name(), kilobyte);
      if (ms < 0) {
        std::fprintf(stderr, "bench_worker: floor job failed: %s\n", cupsLastErrorString());
        return 1;
      }
      floor.push_back(ms);
    }
    httpClose(http);
  }

  SavedPrinter printer;
  printer.system_name = queue.name();
  printer.print_mode = "escpos";
  printer.paper_width_mm = 80;

  const Platform platform = make_platform();
  // The printer look-up that the worker makes before every job.
  std::vector<double> lookups;
  {
    QuietConsole quiet;
    for (int i = 0; i < floor_samples; ++i) {
      const auto start = Clock::now();
      const auto list = [&] { return list_windows_printers(*platform.spooler, platform.names); };
      const bool found = resolve_saved_printer(printer, list).has_value();
      lookups.push_back(found ? Ms(Clock::now() - start).count() : -1);
    }
  }
  if (std::ranges::any_of(lookups, [](double ms) { return ms < 0; })) {
    std::fprintf(stderr, "bench_worker: the queue was not found by the printer look-up\n");
    return 1;
  }

  fake::Seed seed;
  seed.accounts.push_back(
      {"caixa@example.com", "s3nha", {{"id", "u1"}, {"name", "Caixa"}, {"email", "caixa@example.com"}}, {}});
  seed.stores.push_back({"s1", "t1", "Loja Centro"});
  fake::FakeService service(std::move(seed));
  if (auto started = service.start(); !started) {
    std::fprintf(stderr, "bench_worker: %s\n", started.error().c_str());
    return 1;
  }

  Runtime rt(2, 2);
  // Signed in and registered through a client of its own, as the page does.
  auto client = new_api_client(platform.http_client, service.base_url());
  if (!client) return 1;
  auto login = run(rt, post_login(*client, {"caixa@example.com", "s3nha"}));
  if (!login) {
    std::fprintf(stderr, "bench_worker: sign-in: %s\n", login.error().c_str());
    return 1;
  }
  auto agent = run(rt, post_register_agent(*client, login->token.value, {"s1", "Caixa", {}, {}, {}}));
  if (!agent) {
    std::fprintf(stderr, "bench_worker: registration: %s\n", agent.error().c_str());
    return 1;
  }
  for (int i = 0; i < jobs; ++i) {
    if (!service.queue_job({{"storeId", "s1"}, {"tenantId", "t1"}, {"code", std::to_string(1000 + i)}})) return 1;
  }

  TempDir dir;
  InternalSession session{login->token.value, agent->token.value, login->user, "t1", "s1", agent->agent.id,
                          "Loja Centro"};
  SessionStore sessions(
      std::make_shared<SessionStore::State>(std::move(session), dir.path() / "session.json", platform));
  PrinterSettingsStore settings(
      std::make_shared<PrinterSettingsStore::State>(printer, dir.path() / "printer.json", platform));

  std::mutex m;
  std::vector<Arrival> arrivals;
  std::promise<void> all_confirmed;
  int confirmed = 0;
  service.on_request([&](const fake::RequestRecord& r) {
    std::lock_guard lock(m);
    arrivals.push_back({Clock::now(), r.target, r.remote_port});
    if (r.target.ends_with("/printed") && ++confirmed == jobs) all_confirmed.set_value();
  });

  Clock::time_point start, end;
  bool finished;
  {
    QuietConsole quiet;
    start = Clock::now();
    rt.spawn(run_worker(platform, sessions, settings, new_worker_status(), service.base_url()));
    finished = all_confirmed.get_future().wait_for(std::chrono::seconds(300)) == std::future_status::ready;
    end = Clock::now();
  }

  std::vector<Arrival> seen;
  {
    std::lock_guard lock(m);
    seen = arrivals;
  }
  std::vector<Clock::time_point> claims;
  std::set<int> ports;
  int requests = 0, failed = 0;
  for (const auto& a : seen) {
    if (!a.target.starts_with("/api/v1/jobs")) continue;
    ++requests;
    ports.insert(a.remote_port);
    if (a.target.ends_with("/printing")) claims.push_back(a.at);
    if (a.target.ends_with("/failed")) ++failed;
  }
  std::vector<double> per_job;
  for (std::size_t i = 1; i < claims.size(); ++i) per_job.push_back(Ms(claims[i] - claims[i - 1]).count());

  const double floor_median = percentile(floor, 0.5);
  const double job_median = percentile(per_job, 0.5);
  const double goal = 1.5 * floor_median + 2;
  std::printf("jobs: %d queued, %d confirmed, %d reported failed%s\n", jobs, confirmed, failed,
              finished ? "" : " (timed out)");
  std::printf("worker: %.1f jobs/s, per job median %.2f ms, p95 %.2f ms (claim to next claim)\n",
              confirmed / std::chrono::duration<double>(end - start).count(), job_median,
              percentile(per_job, 0.95));
  std::printf("connections: %zu opened for %d requests\n", ports.size(), requests);
  std::printf("libcups floor: median %.2f ms, p95 %.2f ms (%zu raw jobs of 1 KiB, same queue)\n", floor_median,
              percentile(floor, 0.95), floor.size());
  std::printf("printer look-up: median %.2f ms, p95 %.2f ms\n", percentile(lookups, 0.5), percentile(lookups, 0.95));
  std::printf("ratio: per job / floor = %.2f; goal per job <= 1.5 x floor + 2 ms = %.2f ms: %s\n",
              job_median / floor_median, goal, job_median <= goal ? "met" : "missed");
  return finished && failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace pelmar

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 200;
  const int floor_samples = argc > 2 ? std::atoi(argv[2]) : 40;
  if (jobs < 2 || floor_samples < 1) {
    std::fprintf(stderr, "usage: bench_worker [jobs >= 2] [floor samples >= 1]\n");
    return 2;
  }
  return pelmar::bench(jobs, floor_samples);
}
