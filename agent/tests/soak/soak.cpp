// The real worker against the local ordering service, under faults injected
// through the service's control surface and the private print server, for a
// bounded time; then checks that no order printed twice, every claimed order
// was reported exactly once, every order on paper was reported printed, none
// is left claimed, and that memory and open descriptors stayed flat (the
// heap in use, and RSS apart from what the allocator keeps free). The
// print server is stopped at least once while the worker watches a job whose
// document CUPS has taken (the job is printing on a slow device then), and
// ended at least once after the worker wrote a document it never read (that
// order is reported failed and never prints).
//   pelmar-soak --seconds N --service URL --cups-script PATH --report FILE
// The figures go to FILE: the agent's console lines have standard output.
// Needs CUPS_SERVER, CUPS_TEST_ROOT and PELMAR_CUPS_OUT (scripts/with-services).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "agent/commands.hpp"
#include "agent/worker.hpp"
#include "runtime/runtime.hpp"
#include "support/cups_queues.hpp"

namespace pelmar::soak {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Options {
  int seconds = 60;
  std::string service;
  std::string cups_script;
  std::string report;
};

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The memory of this process, which runs the worker. RSS alone cannot tell
// growth from memory the allocator keeps for reuse (a peak leaves free chunks
// behind in glibc's arenas): the allocator's own figures say which is which.
struct Memory {
  long rss_kib = 0;
  long in_use_kib = 0;  // allocated and not freed (includes the per-thread caches' chunks)
  long free_kib = 0;    // freed, kept by the allocator in its arenas
  int arenas = 0;
  int threads = 0;
};

Memory memory_now() {
  Memory m;
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) m.rss_kib = std::stol(line.substr(6));
    if (line.starts_with("Threads:")) m.threads = std::stoi(line.substr(8));
  }
  const struct mallinfo2 heap = ::mallinfo2();
  m.in_use_kib = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  m.free_kib = static_cast<long>(heap.fordblks / 1024);
  char* text = nullptr;
  std::size_t size = 0;
  if (std::FILE* f = ::open_memstream(&text, &size)) {
    ::malloc_info(0, f);
    std::fclose(f);
    const std::string_view info(text, size);
    for (auto at = info.find("<heap nr="); at != std::string_view::npos; at = info.find("<heap nr=", at + 1)) ++m.arenas;
    std::free(text);
  }
  return m;
}

int open_fds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The control surface of the service.
class Control {
 public:
  explicit Control(const std::string& url) : client_(url) { client_.set_read_timeout(30, 0); }

  std::string queue_job(const std::string& code) {
    auto res = client_.Post("/__control/jobs", json{{"storeId", "s1"}, {"tenantId", "t1"}, {"code", code}}.dump(),
                            "application/json");
    if (!res || res->status != 201) throw std::runtime_error("the service refused a job");
    return json::parse(res->body)["id"];
  }
  void force(json answer) {
    auto res = client_.Post("/__control/force", answer.dump(), "application/json");
    if (!res || res->status != 204) throw std::runtime_error("the service refused a forced answer");
  }
  // How many of the service's jobs are still pending or printing, counted as
  // the list comes in. The list holds every order of the run (some 3 MB after
  // 15 minutes): parsed whole twice a second while the worker finishes, it
  // left tens of MiB free in this process's allocator, which the memory check
  // then counted against the worker.
  int open_jobs() {
    static constexpr std::string_view marks[] = {R"("state":"pending")", R"("state":"printing")"};
    constexpr std::size_t keep = marks[1].size() - 1;  // the longer mark, less one
    std::string carried;  // the end of the last chunk, where a mark may begin
    int open = 0;
    auto res = client_.Get("/__control/jobs", [&](const char* data, std::size_t size) {
      const std::size_t old = carried.size();
      carried.append(data, size);
      for (auto mark : marks) {
        // A mark wholly inside the carried part was counted with the last chunk.
        for (auto at = carried.find(mark); at != std::string::npos; at = carried.find(mark, at + 1))
          open += at + mark.size() > old;
      }
      carried.erase(0, carried.size() - std::min(carried.size(), keep));
      return true;
    });
    if (!res || res->status != 200) throw std::runtime_error("cannot read /__control/jobs");
    return open;
  }
  json get(const char* path) {
    auto res = client_.Get(path);
    if (!res || res->status != 200) throw std::runtime_error(std::string("cannot read ") + path);
    return json::parse(res->body)["data"];
  }

 private:
  httplib::Client client_;
};

// A command of the page, answered through its reply channel.
CommandReply call(const std::shared_ptr<const AgentContext>& ctx, const std::string& name, json args) {
  auto answer = std::make_shared<std::promise<CommandReply>>();
  CommandCall c{name, std::move(args), ReplyChannel([answer](CommandReply r) { answer->set_value(std::move(r)); })};
  auto reply = answer->get_future();
  if (!invoke_handler(ctx, c)) return {false, "unknown command " + name};
  return reply.get();
}

struct Faults {
  std::map<std::string, int> count;
  int total() const {
    int n = 0;
    for (const auto& [k, v] : count) n += v;
    return n;
  }
};

struct Sample {
  double at;  // seconds since the start
  Memory memory;
  int fds;
};

Sample sample_at(double at) { return {at, memory_now(), open_fds()}; }

// The samples in [from, to): mean memory figures, the largest counts.
struct Window {
  Memory memory;
  int fds = 0;
};

Window window(const std::vector<Sample>& samples, double from, double to) {
  Window w;
  long n = 0;
  for (const auto& s : samples) {
    if (s.at < from || s.at >= to) continue;
    w.memory.rss_kib += s.memory.rss_kib;
    w.memory.in_use_kib += s.memory.in_use_kib;
    w.memory.free_kib += s.memory.free_kib;
    w.memory.arenas = std::max(w.memory.arenas, s.memory.arenas);
    w.memory.threads = std::max(w.memory.threads, s.memory.threads);
    w.fds = std::max(w.fds, s.fds);
    ++n;
  }
  if (n) {
    w.memory.rss_kib /= n;
    w.memory.in_use_kib /= n;
    w.memory.free_kib /= n;
  }
  return w;
}

// The worker watches a job for a short while after CUPS took its document;
// with the slow device the job is still printing then. Stops the server as
// soon as a job of the queue prints, which is inside that watch.
bool stop_cupsd_during_a_watch(Control& control, const std::string& queue, const std::string& cups, std::string code) {
  control.queue_job(code);
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < give_up) {
    if (processing_job(queue)) return shell(cups + " stop") == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Freezes the print server as the worker starts writing the order's document
// (the whole receipt goes into the socket) and ends it before it read any of
// it: SIGTERM through the stop script (which kills a server that does not
// stop) or SIGKILL. The order must be reported failed and never print.
bool end_cupsd_after_an_unread_document(Control& control, const std::string& cups, const std::string& code,
                                        bool kill, std::string& job_id) {
  const std::string pid_file = std::string(std::getenv("CUPS_TEST_ROOT")) + "/cupsd.pid";
  FreezeBeforeNextDocument freeze(pid_file, code);
  job_id = control.queue_job(code);
  if (!freeze.written(std::chrono::seconds(20)) && !freeze.stop_waiting()) return false;
  if (!kill) return shell(cups + " stop") == 0;
  return shell(fmt::format("kill -KILL \"$(cat '{0}')\" && rm -f '{0}'", pid_file)) == 0;
}

int run(const Options& o) {
  const char* capture = std::getenv("PELMAR_CUPS_OUT");
  if (!capture || !std::getenv("CUPS_SERVER") || !std::getenv("CUPS_TEST_ROOT")) {
    std::fprintf(stderr, "soak: needs the private print server (scripts/with-services)\n");
    return 2;
  }
  const std::string queue = fmt::format("Soak_{}", ::getpid());
  const std::string cups = "'" + o.cups_script + "'";
  if (shell(fmt::format("lpadmin -p {} -E -v 'capture:{}'", queue, capture)) != 0) {
    std::fprintf(stderr, "soak: cannot make the queue %s\n", queue.c_str());
    return 2;
  }
  shell("cupsreject " + queue);  // the queue starts out refusing jobs
  if (!install_slow_capture_backend(std::getenv("CUPS_TEST_ROOT"))) {
    std::fprintf(stderr, "soak: cannot add the slow capture backend\n");
    return 2;
  }
  const std::string fast_device = fmt::format("lpadmin -p {} -v 'capture:{}'", queue, capture);
  const std::string slow_device = fmt::format("lpadmin -p {} -v '{}'", queue, slow_capture_uri(4, capture));

  char dir_template[] = "/tmp/pelmar-soak.XXXXXX";
  const fs::path data = ::mkdtemp(dir_template);
  Control control(o.service);
  Faults faults;
  std::vector<Sample> samples;
  samples.reserve(o.seconds + 120);  // grown as it goes, it would count as the worker's memory
  std::set<std::string> codes;
  std::map<std::string, std::string> unread_jobs;  // job id -> order code
  {
    Runtime runtime(2, 2);
    auto ctx = std::make_shared<AgentContext>();
    ctx->runtime = &runtime;
    ctx->platform = make_platform();
    ctx->api_base_url = o.service;
    ctx->session = restore_session(data / "session.json", ctx->platform);
    ctx->status = new_worker_status();
    ctx->settings = restore_default_printer(data / "printer.json", ctx->platform);
    for (auto [name, args] : {std::pair<const char*, json>{"login", {{"email", "soak@example.com"}, {"password", "s0ak"}}},
                              {"register_agent", {{"storeId", "s1"}, {"name", "Soak"}}},
                              {"set_default_printer",
                               {{"printer", {{"system_name", queue}, {"print_mode", "escpos"}, {"paper_width_mm", 80}}}}}}) {
      auto reply = call(ctx, name, args);
      if (!reply.ok) {
        std::fprintf(stderr, "soak: %s failed: %s\n", name, reply.text.c_str());
        return 2;
      }
    }
    runtime.spawn(run_worker(ctx->platform, *ctx->session, *ctx->settings, *ctx->status, ctx->api_base_url));

    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(o.seconds);
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    auto accept_at = start + std::chrono::seconds(std::min(5, o.seconds / 6));
    auto restart_cups_at = Clock::time_point::max();
    // The server stopped during a watch: a third into the run, then every 150 s.
    auto next_watch_stop = start + std::chrono::seconds(o.seconds / 3);
    // The server ended after a document it never read, by SIGTERM and SIGKILL
    // in turn: a sixth into the run, 25 s later, then every 150 s.
    auto next_unread_document = start + std::chrono::seconds(o.seconds / 6);
    int unread_documents = 0;
    bool server_killed = false;
    bool device_slow = false;
    int next_code = 1;
    auto next_list_fault = start;
    ++faults.count["queue rejecting"];
    double next_sample = 0;
    while (Clock::now() < end) {
      if (elapsed() >= next_sample) {
        samples.push_back(sample_at(elapsed()));
        next_sample += 1;
      }
      if (Clock::now() >= accept_at) {
        shell("cupsaccept " + queue);
        accept_at = Clock::time_point::max();
      }
      if (Clock::now() >= restart_cups_at) {
        shell(cups + " start");
        // A killed server forgets what it had not yet saved of the queue too.
        if (device_slow || server_killed) shell(fast_device + " -E");
        server_killed = false;
        device_slow = false;
        restart_cups_at = Clock::time_point::max();
      }
      if (Clock::now() >= next_watch_stop && restart_cups_at == Clock::time_point::max() &&
          accept_at == Clock::time_point::max() && Clock::now() + std::chrono::seconds(30) < end) {
        next_watch_stop += std::chrono::seconds(150);
        shell(slow_device);
        device_slow = true;
        std::string code = fmt::format("SOAK-{:06}", next_code++);
        codes.insert(code);
        if (stop_cupsd_during_a_watch(control, queue, cups, code)) {
          ++faults.count["cupsd stopped during an end-of-document watch"];
          restart_cups_at = Clock::now() + std::chrono::seconds(between(2, 4));
        } else {
          shell(fast_device);
          device_slow = false;
        }
      }
      if (Clock::now() >= next_unread_document && restart_cups_at == Clock::time_point::max() &&
          accept_at == Clock::time_point::max() && Clock::now() + std::chrono::seconds(15) < end) {
        const bool kill = unread_documents++ % 2 == 1;
        next_unread_document += std::chrono::seconds(unread_documents == 1 ? 25 : 150);
        std::string code = fmt::format("SOAK-{:06}", next_code++);
        codes.insert(code);
        std::string id;
        if (end_cupsd_after_an_unread_document(control, cups, code, kill, id)) {
          ++faults.count[kill ? "cupsd killed after a document it never read"
                              : "cupsd stopped after a document it never read"];
          unread_jobs[id] = code;
          server_killed = true;
          restart_cups_at = Clock::now() + std::chrono::seconds(between(1, 3));
        }
      }
      for (int i = between(0, 2); i > 0; --i) {
        std::string code = fmt::format("SOAK-{:06}", next_code++);
        std::string id = control.queue_job(code);
        codes.insert(code);
        if (chance(15)) {
          control.force({{"method", "POST"}, {"path", "/api/v1/jobs/" + id + "/printing"}, {"status", 409}});
          ++faults.count["409 claim"];
        }
      }
      const json jobs_path = "/api/v1/jobs";
      // One job-list fault per pause at most: forced answers queue up at the
      // service, and a backlog of them would starve the worker of real lists.
      int pick = between(0, 9);
      if (pick <= 3 && Clock::now() < next_list_fault) pick = 9;
      if (pick <= 3) next_list_fault = Clock::now() + kWorkerPause + std::chrono::seconds(2);
      if (faults.count["cupsd stopped"] == 0 && elapsed() > o.seconds / 2.0) pick = 5;
      switch (pick) {
        case 0: control.force({{"method", "GET"}, {"path", jobs_path}, {"status", 500}, {"times", between(1, 2)}});
                ++faults.count["500"]; break;
        case 1: control.force({{"method", "GET"}, {"path", jobs_path}, {"status", 401}});
                ++faults.count["401"]; break;
        case 2: control.force({{"method", "GET"}, {"path", jobs_path}, {"status", 200}, {"drop", true}});
                ++faults.count["dropped connection"]; break;
        case 3: control.force({{"path", jobs_path}, {"status", 200}, {"body", R"({"data":[]})"},
                               {"delayMs", between(500, 4000)}});
                ++faults.count["slow answer"]; break;
        case 4:
          if (accept_at == Clock::time_point::max() && restart_cups_at == Clock::time_point::max() && chance(50)) {
            shell("cupsreject " + queue);
            accept_at = Clock::now() + std::chrono::seconds(between(2, 5));
            ++faults.count["queue rejecting"];
          }
          break;
        case 5:
          // At least once per run, from the middle on.
          if (restart_cups_at == Clock::time_point::max() && accept_at == Clock::time_point::max() &&
              (chance(25) || (faults.count["cupsd stopped"] == 0 && elapsed() > o.seconds / 2.0)) &&
              Clock::now() + std::chrono::seconds(10) < end) {
            shell(cups + " stop");
            restart_cups_at = Clock::now() + std::chrono::seconds(between(2, 4));
            ++faults.count["cupsd stopped"];
          }
          break;
        default: break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(between(300, 900)));
    }
    // No more faults: the server and the queue are back, every job gets done.
    if (restart_cups_at != Clock::time_point::max()) shell(cups + " start");
    if (device_slow || server_killed) shell(fast_device + " -E");
    shell("cupsaccept " + queue);
    const auto drain_until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < drain_until && control.open_jobs() > 0) {
      if (elapsed() >= next_sample) {
        samples.push_back(sample_at(elapsed()));
        next_sample += 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    samples.push_back(sample_at(elapsed()));
  }  // the run time stops with the worker

  // What the service saw.
  std::map<std::string, int> claims, reports;
  int printed_reports = 0, failed_reports = 0;
  for (const auto& e : control.get("/__control/events")) {
    if (e["status"] != 200) continue;
    const std::string action = e["action"], id = e["jobId"];
    if (action == "printing") ++claims[id];
    if (action == "printed" || action == "failed") ++reports[id];
    printed_reports += action == "printed";
    failed_reports += action == "failed";
  }
  std::map<std::string, std::string> states;
  for (const auto& j : control.get("/__control/jobs")) states[j["id"]] = j.value("state", "");
  // What reached the paper: each order's code in the captured jobs of our queue,
  // counted once per job number. A job that a stopped server was printing is
  // printed again by the server when it is back (a second file of the same
  // number, the same order): the server's own restart, not a second job of ours.
  std::map<std::string, int> prints;
  std::map<std::string, std::set<std::string>> job_numbers_of;
  int print_files = 0;
  const std::regex code_re("SOAK-\\d{6}");
  for (const auto& e : fs::directory_iterator(capture)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(queue + "-") || !name.ends_with(".bin")) continue;
    ++print_files;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    std::set<std::string> in_file;
    for (std::sregex_iterator it(text.begin(), text.end(), code_re), stop; it != stop; ++it) in_file.insert(it->str());
    const std::string number = name.substr(queue.size() + 1, name.find('.') - queue.size() - 1);
    for (const auto& c : in_file)
      if (job_numbers_of[c].insert(number).second) ++prints[c];
  }
  shell("lpadmin -x " + queue);
  fs::remove_all(data);

  std::vector<std::string> problems;
  for (const auto& [code, n] : prints)
    if (n > 1) problems.push_back(fmt::format("order {} printed {} times", code, n));
  for (const auto& [id, n] : claims) {
    if (n > 1) problems.push_back(fmt::format("job {} claimed {} times", id, n));
    if (reports[id] != 1) problems.push_back(fmt::format("job {} claimed and reported {} times", id, reports[id]));
  }
  for (const auto& [id, n] : reports)
    if (!claims.count(id)) problems.push_back(fmt::format("job {} reported without a claim", id));
  for (const auto& [id, state] : states)
    if (state == "printing" || state == "pending") problems.push_back(fmt::format("job {} left {}", id, state));
  if (faults.count["cupsd stopped during an end-of-document watch"] == 0)
    problems.push_back("the print server was never stopped during an end-of-document watch");
  if (unread_jobs.empty()) problems.push_back("the print server never ended after a document it never read");
  for (const auto& [id, code] : unread_jobs) {
    if (states[id] != "failed")
      problems.push_back(fmt::format("job {} whose document the server never read is {}", id, states[id]));
    if (prints.count(code)) problems.push_back(fmt::format("order {}, never read by the server, is on paper", code));
  }
  if (static_cast<int>(prints.size()) != printed_reports)
    problems.push_back(fmt::format("{} orders on paper, {} reported printed", prints.size(), printed_reports));

  const double span = samples.empty() ? 0 : samples.back().at;
  const double w = o.seconds >= 600 ? 60 : std::max(5.0, o.seconds / 6.0);
  // The first window is warm-up (thread stacks, allocator arenas, connection
  // caches): flatness is judged from the second window on.
  const Window first = window(samples, w, 2 * w), last = window(samples, span - w, span + 1);
  const Memory &m0 = first.memory, &m1 = last.memory;
  // Growth that goes on with every job shows in the heap in use (a leak, a
  // queue never emptied). The allowance is for glibc's per-thread caches of
  // freed chunks, counted as in use, which fill for minutes (about 0.5 MiB in
  // 15 minutes of this run).
  if (m1.in_use_kib > m0.in_use_kib + std::max(m0.in_use_kib / 2, 1024L))
    problems.push_back(fmt::format("heap in use grew from {} KiB to {} KiB", m0.in_use_kib, m1.in_use_kib));
  // The rest of RSS, less what the allocator keeps free, within 10% (and
  // 8 MiB): each pool thread keeps its own print-server connection, stack and
  // arena, so a short run still grows by a few MiB as they come up.
  const long rest0 = m0.rss_kib - m0.free_kib, rest1 = m1.rss_kib - m1.free_kib;
  if (rest1 > rest0 + std::max(rest0 / 10, 8192L))
    problems.push_back(fmt::format("RSS less the allocator's free memory grew from {} KiB to {} KiB", rest0, rest1));
  // Freed memory the allocator keeps is bounded by the heap's peak; the
  // worker's heap is a few MiB, so more than this kept free means a peak the
  // worker has no business making.
  constexpr long kMaxKeptFreeKib = 16 * 1024;
  if (m1.free_kib > kMaxKeptFreeKib)
    problems.push_back(fmt::format("the allocator keeps {} KiB free, from a peak of the heap", m1.free_kib));
  if (m1.threads > m0.threads + 2) problems.push_back(fmt::format("threads grew from {} to {}", m0.threads, m1.threads));
  if (last.fds > first.fds + 2) problems.push_back(fmt::format("descriptors grew from {} to {}", first.fds, last.fds));

  std::FILE* out = std::fopen(o.report.c_str(), "w");
  if (!out) out = stderr;
  std::string fault_list;
  for (const auto& [k, v] : faults.count) fault_list += fmt::format("{}{} {}", fault_list.empty() ? "" : ", ", v, k);
  std::fprintf(out, "soak: %d s, %zu orders, %d faults injected (%s)\n", o.seconds, codes.size(), faults.total(),
              fault_list.c_str());
  std::fprintf(out, "soak: %zu claimed, %d reported printed, %d reported failed, %d prints (%zu orders on paper)\n",
              claims.size(), printed_reports, failed_reports, print_files, prints.size());
  std::fprintf(out,
               "soak: RSS %ld KiB -> %ld KiB, heap in use %ld KiB -> %ld KiB, allocator free %ld KiB -> %ld KiB, "
               "threads %d -> %d, open descriptors %d -> %d (second and last %.0f s)\n",
               m0.rss_kib, m1.rss_kib, m0.in_use_kib, m1.in_use_kib, m0.free_kib, m1.free_kib, m0.threads, m1.threads,
               first.fds, last.fds, w);
  for (double from = 0; from < span; from += w) {
    const Window x = window(samples, from, from + w);
    std::fprintf(out, "soak:   from %4.0f s: RSS %ld KiB, heap in use %ld KiB, free %ld KiB, %d arenas, %d threads\n",
                 from, x.memory.rss_kib, x.memory.in_use_kib, x.memory.free_kib, x.memory.arenas, x.memory.threads);
  }
  for (const auto& p : problems) std::fprintf(out, "soak: PROBLEM %s\n", p.c_str());
  std::fprintf(out, "soak: %s\n", problems.empty() ? "passed" : "FAILED");
  if (out != stderr) std::fclose(out);
  return problems.empty() ? 0 : 1;
}

}  // namespace
}  // namespace pelmar::soak

int main(int argc, char** argv) {
  pelmar::soak::Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i];
    if (key == "--seconds") o.seconds = std::atoi(argv[i + 1]);
    else if (key == "--service") o.service = argv[i + 1];
    else if (key == "--cups-script") o.cups_script = argv[i + 1];
    else if (key == "--report") o.report = argv[i + 1];
  }
  if (o.seconds <= 0 || o.service.empty() || o.cups_script.empty() || o.report.empty()) {
    std::fprintf(stderr, "usage: pelmar-soak --seconds N --service URL --cups-script PATH --report FILE\n");
    return 2;
  }
  try {
    return pelmar::soak::run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 2;
  }
}
