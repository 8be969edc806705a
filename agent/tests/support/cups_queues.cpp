#include "support/cups_queues.hpp"

#include <cups/cups.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

namespace pelmar {
namespace {

std::atomic<int> g_counter{0};

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

int count_jobs(const std::string& queue, int which) {
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, which);
  cupsFreeJobs(n, jobs);
  return n;
}

}  // namespace

std::optional<std::string> cups_test_server() {
  const char* server = std::getenv("CUPS_SERVER");
  if (server == nullptr || *server == '\0' || std::getenv("PELMAR_CUPS_OUT") == nullptr) return std::nullopt;
  return std::string(server);
}

std::string cups_capture_dir() { return std::getenv("PELMAR_CUPS_OUT"); }

// Names are made here from a fixed prefix, the process id and a counter: safe
// to pass to the shell unquoted, unique across tests running in parallel.
TestQueue::TestQueue(const std::string& prefix, const std::string& device_uri, const std::string& lpadmin_options)
    : name_(fmt::format("{}_{}_{}", prefix, ::getpid(), g_counter++)) {
  const std::string uri = device_uri.empty() ? "capture:" + cups_capture_dir() : device_uri;
  ok_ = run(fmt::format("lpadmin -p {} -E -v '{}' {} 2>/dev/null", name_, uri, lpadmin_options));
}

TestQueue::~TestQueue() {
  if (ok_) run(fmt::format("lpadmin -x {} 2>/dev/null", name_));
}

bool TestQueue::reject() const { return run(fmt::format("cupsreject {} 2>/dev/null", name_)); }

bool TestQueue::hold_new_jobs() const {
  return run(fmt::format("lpadmin -p {} -o job-hold-until-default=indefinite 2>/dev/null", name_));
}

bool TestQueue::disable() const { return run(fmt::format("cupsdisable {} 2>/dev/null", name_)); }

int active_jobs(const std::string& queue) { return count_jobs(queue, CUPS_WHICHJOBS_ACTIVE); }
int all_jobs(const std::string& queue) { return count_jobs(queue, CUPS_WHICHJOBS_ALL); }

std::optional<std::string> read_captured_job(const std::string& queue, int job_id) {
  const std::string path = fmt::format("{}/{}-{}.bin", cups_capture_dir(), queue, job_id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream s;
      s << in.rdbuf();
      return s.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

}  // namespace pelmar
