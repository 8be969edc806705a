#include "support/cups_queues.hpp"

#include <cups/cups.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

std::atomic<int> g_counter{0};
// How many QueueListHeldStill this process holds: its own queue changes then
// need no lock (and taking the shared one would wait for itself).
std::atomic<int> g_held_still{0};

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The lock file lives with the server of this run, so runs never share it.
int open_queue_list_lock() {
  const char* root = std::getenv("CUPS_TEST_ROOT");
  if (root == nullptr) return -1;
  return ::open((std::string(root) + "/queue-list.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

int lock_queue_list(int operation) {
  const int fd = open_queue_list_lock();
  if (fd < 0) return fd;
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Adding or removing a queue: many at once, but never during a listing.
bool change_queue_list(const std::string& command) {
  const int fd = g_held_still > 0 ? -1 : lock_queue_list(LOCK_SH);
  const bool ok = run(command);
  if (fd >= 0) ::close(fd);
  return ok;
}

int count_jobs(const std::string& queue, int which) {
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, which);
  cupsFreeJobs(n, jobs);
  return n;
}

}  // namespace

std::string cups_capture_dir() { return std::getenv("PELMAR_CUPS_OUT"); }

// Names are made here from a fixed prefix, the process id and a counter: safe
// to pass to the shell unquoted, unique across tests running in parallel.
TestQueue::TestQueue(const std::string& prefix, const std::string& device_uri, const std::string& lpadmin_options)
    : name_(fmt::format("{}_{}_{}", prefix, ::getpid(), g_counter++)) {
  const std::string uri = device_uri.empty() ? "capture:" + cups_capture_dir() : device_uri;
  ok_ = change_queue_list(fmt::format("lpadmin -p {} -E -v '{}' {} 2>/dev/null", name_, uri, lpadmin_options));
}

TestQueue::~TestQueue() {
  if (ok_) change_queue_list(fmt::format("lpadmin -x {} 2>/dev/null", name_));
}

bool TestQueue::reject() const { return run(fmt::format("cupsreject {} 2>/dev/null", name_)); }

bool TestQueue::hold_new_jobs() const {
  return run(fmt::format("lpadmin -p {} -o job-hold-until-default=indefinite 2>/dev/null", name_));
}

bool TestQueue::disable() const { return run(fmt::format("cupsdisable {} 2>/dev/null", name_)); }

QueueListHeldStill::QueueListHeldStill() : fd_(lock_queue_list(LOCK_EX)) {
  EXPECT_GE(fd_, 0) << "cannot lock the print server's queue list under CUPS_TEST_ROOT: " << std::strerror(errno);
  ++g_held_still;
}

QueueListHeldStill::~QueueListHeldStill() {
  --g_held_still;
  if (fd_ >= 0) ::close(fd_);
}

int active_jobs(const std::string& queue) { return count_jobs(queue, CUPS_WHICHJOBS_ACTIVE); }
int all_jobs(const std::string& queue) { return count_jobs(queue, CUPS_WHICHJOBS_ALL); }

std::optional<std::string> read_captured_job(const std::string& queue, int job_id) {
  const std::string path = fmt::format("{}/{}-{}.bin", cups_capture_dir(), queue, job_id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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

std::optional<int> job_state(const std::string& queue, int job_id) {
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  std::optional<int> state;
  for (int i = 0; i < n; ++i) {
    if (jobs[i].id == job_id) state = jobs[i].state;
  }
  cupsFreeJobs(n, jobs);
  return state;
}

std::optional<int> processing_job(const std::string& queue) {
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
  std::optional<int> id;
  for (int i = 0; i < n; ++i) {
    if (jobs[i].state == IPP_JSTATE_PROCESSING) id = jobs[i].id;
  }
  cupsFreeJobs(n, jobs);
  return id;
}

int submit_raw_job(const std::string& queue, const std::string& bytes) {
  const int job_id = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), "ahead", 0, nullptr);
  if (job_id <= 0) return 0;
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job_id, "ahead", CUPS_FORMAT_RAW, 1) !=
          HTTP_STATUS_CONTINUE ||
      cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
    return 0;
  }
  ipp_t* answer = cupsGetResponse(CUPS_HTTP_DEFAULT, ("/printers/" + queue).c_str());
  const bool ok = answer != nullptr && ippGetStatusCode(answer) <= IPP_STATUS_OK_CONFLICTING;
  ippDelete(answer);
  return ok ? job_id : 0;
}

namespace {

const char* const kServerEnv[] = {"CUPS_SERVER", "CUPS_TEST_ROOT", "PELMAR_CUPS_OUT"};

// Waits, then hands the job to the capture backend next to it.
const char* const kSlowCaptureBackend = R"(#!/bin/sh
# DEVICE_URI=slowcapture:<seconds>:<dir>
if [ $# -eq 0 ]; then echo 'direct slowcapture "Unknown" "Capture job data after a wait"'; exit 0; fi
rest=${DEVICE_URI#slowcapture:}
sleep "${rest%%:*}"
DEVICE_URI="capture:${rest#*:}" exec "$(dirname "$0")/capture" "$@"
)";

}  // namespace

bool install_slow_capture_backend(const std::string& cups_test_root) {
  const std::string backend = cups_test_root + "/lib/backend/slowcapture";
  std::ofstream(backend) << kSlowCaptureBackend;
  // The server runs it as it runs the capture backend.
  return run(fmt::format("chown --reference='{0}/lib/backend/capture' '{1}' && "
                         "chmod --reference='{0}/lib/backend/capture' '{1}'",
                         cups_test_root, backend));
}

std::string slow_capture_uri(int seconds, const std::string& dir) {
  return fmt::format("slowcapture:{}:{}", seconds, dir);
}

PrivateCupsServer::PrivateCupsServer() {
  char dir_template[] = "/tmp/pelmar-own-cups.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    ADD_FAILURE() << "cannot make a folder for the print server: " << std::strerror(errno);
    return;
  }
  root_ = dir_template;
  for (int i = 0; i < 3; ++i) {
    if (const char* v = std::getenv(kServerEnv[i])) saved_env_[i] = v;
  }
  ::setenv("CUPS_TEST_ROOT", root_.c_str(), 1);
  ::setenv("CUPS_SERVER", (root_ + "/run/cups.sock").c_str(), 1);
  ::setenv("PELMAR_CUPS_OUT", (root_ + "/out").c_str(), 1);
  cupsSetServer(nullptr);  // this thread reads the variable again
  if (!script("start")) {
    ADD_FAILURE() << "the private print server did not start (logs under " << root_ << "/log)";
    return;
  }
  ok_ = install_slow_capture_backend(root_);
  EXPECT_TRUE(ok_) << "cannot install the slow capture backend";
}

PrivateCupsServer::~PrivateCupsServer() {
  if (root_.empty()) return;
  if (hung_) resume();
  script("stop");
  for (int i = 0; i < 3; ++i) {
    if (saved_env_[i]) ::setenv(kServerEnv[i], saved_env_[i]->c_str(), 1);
    else ::unsetenv(kServerEnv[i]);
  }
  cupsSetServer(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

bool PrivateCupsServer::script(const char* action) {
  return run(fmt::format("CUPS_TEST_ROOT='{}' '{}' {} >/dev/null", root_, PELMAR_CUPS_TEST_SERVER_SCRIPT, action));
}

bool PrivateCupsServer::stop() {
  // A frozen server holds the SIGTERM until the script kills it.
  hung_ = false;
  return script("stop");
}
bool PrivateCupsServer::start() { return script("start"); }

bool PrivateCupsServer::hang() {
  hung_ = run(fmt::format("kill -STOP \"$(cat '{}/cupsd.pid')\"", root_));
  return hung_;
}

bool PrivateCupsServer::kill() {
  std::ifstream in(pid_file());
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
  hung_ = false;
  // Gone once its (dead) process is no longer a zombie or has been reaped
  // by whoever started it; the script then starts a new one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string ignored, state;
    if (!(stat >> ignored >> ignored >> state) || state == "Z") {
      std::filesystem::remove(pid_file());
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool PrivateCupsServer::resume() {
  const bool resumed = run(fmt::format("kill -CONT \"$(cat '{}/cupsd.pid')\"", root_));
  if (resumed) hung_ = false;
  return resumed;
}

namespace {

// The armed freeze: the server's process id file, and how far the document got.
struct Freeze {
  std::mutex mutex;
  std::condition_variable changed;
  std::string pid_file;
  std::string holding;
  bool armed = false;
  bool frozen = false;
  bool written = false;
};

Freeze& freeze() {
  static Freeze f;
  return f;
}

std::atomic<bool> g_freeze_armed{false};

void freeze_server_if_armed(std::string_view data) {
  if (!g_freeze_armed) return;
  auto& f = freeze();
  std::lock_guard lock(f.mutex);
  if (!f.armed || f.frozen || data.find(f.holding) == std::string_view::npos) return;
  std::ifstream in(f.pid_file);
  pid_t pid = 0;
  if (in >> pid && pid > 0 && ::kill(pid, SIGSTOP) == 0) f.frozen = true;
  f.changed.notify_all();
}

void note_document_written() {
  if (!g_freeze_armed) return;
  auto& f = freeze();
  std::lock_guard lock(f.mutex);
  if (!f.frozen) return;
  f.written = true;
  f.changed.notify_all();
}

template <class F>
F real_cups_function(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

FreezeBeforeNextDocument::FreezeBeforeNextDocument(std::string pid_file, std::string holding) {
  auto& f = freeze();
  std::lock_guard lock(f.mutex);
  f.pid_file = std::move(pid_file);
  f.holding = std::move(holding);
  f.armed = true;
  f.frozen = f.written = false;
  g_freeze_armed = true;
}

FreezeBeforeNextDocument::~FreezeBeforeNextDocument() {
  auto& f = freeze();
  std::lock_guard lock(f.mutex);
  f.armed = false;
  g_freeze_armed = false;
}

bool FreezeBeforeNextDocument::stop_waiting() {
  auto& f = freeze();
  std::lock_guard lock(f.mutex);
  f.armed = false;
  g_freeze_armed = false;
  return f.frozen;
}

bool FreezeBeforeNextDocument::written(std::chrono::milliseconds limit) const {
  auto& f = freeze();
  std::unique_lock lock(f.mutex);
  return f.changed.wait_for(lock, limit, [&] { return f.written; });
}

}  // namespace pelmar

// The agent's calls to this libcups function reach this one first (it is
// linked into the program; libcups's own is found next): the write of a
// document's data freezes the server before it when a FreezeBeforeNextDocument
// asks for it, and says when it is done.
extern "C" http_status_t cupsWriteRequestData(http_t* http, const char* buffer, size_t length) {
  static const auto real = pelmar::real_cups_function<decltype(&cupsWriteRequestData)>("cupsWriteRequestData");
  pelmar::freeze_server_if_armed(std::string_view(buffer, length));
  const http_status_t status = real(http, buffer, length);
  pelmar::note_document_written();
  return status;
}
