// The worker end to end: the real worker, the demo ordering service on
// loopback and a queue of its own on the private CUPS server (run it under
// scripts/with-services), with the jobs queued before the worker starts.
//
// The libcups floor (a raw job submitted and seen completed on the same queue)
// runs between the worker's jobs: while the service holds back its answer to
// a job's confirmation, one floor job runs, so each worker job has a floor job
// next to it in time and a change of load moves both alike. Prints the worker's
// and the floor's ms per job (median, p95), the median ratio of the pairs, the
// CUPS requests and new connections per job of each, and the TCP connections
// the worker opened to the service.
//
//   bench_worker [jobs (200)] [printer look-ups (40)]
#include <cups/cups.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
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

// Requests and connections to the CUPS server, counted where libcups makes
// them: it connects with connect() and sends each request's header in one
// send() that starts "POST ". This program's connect and send come before the
// C library's for every library it loads.
namespace cups_traffic {

struct Counts {
  std::atomic<long> requests{0};
  std::atomic<long> connections{0};
  std::array<std::atomic<long>, 0x4100> operations{};  // by IPP operation id
};
std::atomic<bool> counting{false};
Counts worker, floor;
thread_local bool t_floor = false;  // this thread is running a floor job
thread_local int t_header_sent_on = -1;  // the socket whose request body comes next

Counts& counts() { return t_floor ? floor : worker; }

// The operation id: bytes 2 and 3 of an IPP request.
void count_operation(const void* body, size_t n) {
  if (n < 4) return;
  const auto* b = static_cast<const unsigned char*>(body);
  const unsigned op = (b[2] << 8) | b[3];
  if (op < counts().operations.size()) ++counts().operations[op];
}

bool is_unix_socket(int fd) {
  int domain = 0;
  socklen_t len = sizeof domain;
  return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX;
}

template <class F>
F next_definition(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace cups_traffic

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  static const auto real = cups_traffic::next_definition<int (*)(int, const sockaddr*, socklen_t)>("connect");
  static const char* const server = std::getenv("CUPS_SERVER");
  if (cups_traffic::counting && addr != nullptr && addr->sa_family == AF_UNIX && server != nullptr &&
      std::strncmp(reinterpret_cast<const sockaddr_un*>(addr)->sun_path, server, sizeof(sockaddr_un::sun_path)) == 0)
    ++cups_traffic::counts().connections;
  return real(fd, addr, len);
}

extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags) {
  using namespace cups_traffic;
  static const auto real = next_definition<ssize_t (*)(int, const void*, size_t, int)>("send");
  if (counting && n >= 5 && std::memcmp(buf, "POST ", 5) == 0 && is_unix_socket(fd)) {
    ++counts().requests;
    // The body usually follows in a send of its own.
    const std::string_view sent(static_cast<const char*>(buf), n);
    const auto end = sent.find("\r\n\r\n");
    if (end != std::string_view::npos && end + 4 < n) {
      count_operation(sent.data() + end + 4, n - end - 4);
    } else {
      t_header_sent_on = fd;
    }
  } else if (fd == t_header_sent_on) {
    // A chunked body starts with the chunk's size line.
    std::string_view body(static_cast<const char*>(buf), n);
    const auto digits = body.find_first_not_of("0123456789abcdefABCDEF");
    if (digits != std::string_view::npos && digits > 0 && body.substr(digits, 2) == "\r\n")
      body.remove_prefix(digits + 2);
    if (!body.empty()) {
      t_header_sent_on = -1;
      if (counting) count_operation(body.data(), body.size());
    }
  }
  return real(fd, buf, n, flags);
}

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
  cups_traffic::t_floor = true;
  struct Reset {
    ~Reset() { cups_traffic::t_floor = false; }
  } reset;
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

// One worker job as the service saw it, with the floor job run while the
// service held back the answer to its confirmation.
struct JobMarks {
  Clock::time_point claimed, confirmed, released;
  double floor_ms = -1;
};

int bench(int jobs, int lookup_samples) {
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
  // The floor's kept connection, opened before anything is counted.
  http_t* floor_http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (floor_http == nullptr) {
    std::fprintf(stderr, "bench_worker: cannot connect to the print server\n");
    return 1;
  }
  const std::string kilobyte(1024, 'x');

  SavedPrinter printer;
  printer.system_name = queue.name();
  printer.print_mode = "escpos";
  printer.paper_width_mm = 80;

  const Platform platform = make_platform();
  // The printer look-up that the worker makes before every job.
  std::vector<double> lookups;
  {
    QuietConsole quiet;
    for (int i = 0; i < lookup_samples; ++i) {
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
  std::vector<JobMarks> marks;
  std::set<int> ports;
  std::vector<std::string> failures;
  int requests = 0, confirmed = 0;
  std::promise<void> all_done;
  service.on_request([&](const fake::RequestRecord& r) {
    const auto now = Clock::now();
    std::unique_lock lock(m);
    if (!r.target.starts_with("/api/v1/jobs")) return;
    ++requests;
    ports.insert(r.remote_port);
    if (r.target.ends_with("/printing")) marks.push_back({now, {}, {}, -1});
    const bool failed = r.target.ends_with("/failed");
    if (failed) failures.push_back(r.body);
    if ((!failed && !r.target.ends_with("/printed")) || marks.empty()) return;
    if (!failed) ++confirmed;
    if (confirmed + static_cast<int>(failures.size()) == jobs) {
      all_done.set_value();
      return;
    }
    if (failed) return;
    marks.back().confirmed = now;
    // The worker waits for this answer: the floor job runs alone.
    lock.unlock();
    const double ms = floor_job(floor_http, queue.name(), kilobyte);
    const auto released = Clock::now();
    lock.lock();
    marks.back().floor_ms = ms;
    marks.back().released = released;
  });

  bool finished;
  {
    QuietConsole quiet;
    cups_traffic::counting = true;
    rt.spawn(run_worker(platform, sessions, settings, new_worker_status(), service.base_url()));
    finished = all_done.get_future().wait_for(std::chrono::seconds(600)) == std::future_status::ready;
    cups_traffic::counting = false;
  }
  httpClose(floor_http);

  std::vector<JobMarks> seen;
  int failed = 0;
  {
    std::lock_guard lock(m);
    seen = marks;
    failed = static_cast<int>(failures.size());
    for (const auto& body : failures) std::fprintf(stderr, "bench_worker: a job failed: %s\n", body.c_str());
  }
  // A job's own time: claim to confirmation, then the answer to the next claim.
  // A job that failed has no floor job and no pair.
  std::vector<double> worker, floor, ratios;
  int floor_failed = 0;
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    if (seen[i].released == Clock::time_point{}) continue;
    if (seen[i].floor_ms < 0) {
      ++floor_failed;
      continue;
    }
    const double w = Ms(seen[i].confirmed - seen[i].claimed).count() + Ms(seen[i + 1].claimed - seen[i].released).count();
    worker.push_back(w);
    floor.push_back(seen[i].floor_ms);
    ratios.push_back(w / seen[i].floor_ms);
  }

  const auto per_job = [](const cups_traffic::Counts& c, std::size_t n) {
    std::string text = fmt::format("{:.2f} requests on {:.2f} new connections (", static_cast<double>(c.requests) / n,
                                   static_cast<double>(c.connections) / n);
    const char* separator = "";
    for (std::size_t op = 0; op < c.operations.size(); ++op) {
      if (c.operations[op] == 0) continue;
      text += fmt::format("{}{} {:.2f}", separator, ippOpString(static_cast<ipp_op_t>(op)),
                          static_cast<double>(c.operations[op]) / n);
      separator = ", ";
    }
    return text + ")";
  };
  const double ratio = percentile(ratios, 0.5);
  std::printf("jobs: %d queued, %d confirmed, %d reported failed%s\n", jobs, confirmed, failed,
              finished ? "" : " (timed out)");
  std::printf("worker: per job median %.2f ms, p95 %.2f ms (claim to next claim, the floor job between left out)\n",
              percentile(worker, 0.5), percentile(worker, 0.95));
  std::printf("libcups floor: median %.2f ms, p95 %.2f ms (%zu raw jobs of 1 KiB, same queue, one after each worker job)\n",
              percentile(floor, 0.5), percentile(floor, 0.95), floor.size());
  std::printf("ratio: worker / floor, median of %zu pairs %.2f (p25 %.2f, p75 %.2f); goal <= 1.50: %s\n",
              ratios.size(), ratio, percentile(ratios, 0.25), percentile(ratios, 0.75),
              ratio <= 1.5 ? "met" : "missed");
  std::printf("cups per job: worker %s\n", per_job(cups_traffic::worker, std::max(confirmed, 1)).c_str());
  std::printf("cups per job: floor %s\n", per_job(cups_traffic::floor, std::max<std::size_t>(floor.size(), 1)).c_str());
  std::printf("connections: %zu opened for %d requests to the ordering service\n", ports.size(), requests);
  std::printf("printer look-up: median %.2f ms, p95 %.2f ms\n", percentile(lookups, 0.5), percentile(lookups, 0.95));
  if (floor_failed > 0) std::fprintf(stderr, "bench_worker: %d floor jobs failed\n", floor_failed);
  return finished && failed == 0 && floor_failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace pelmar

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 200;
  const int lookups = argc > 2 ? std::atoi(argv[2]) : 40;
  if (jobs < 2 || lookups < 1) {
    std::fprintf(stderr, "usage: bench_worker [jobs >= 2] [printer look-ups >= 1]\n");
    return 2;
  }
  return pelmar::bench(jobs, lookups);
}
