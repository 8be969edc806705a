/*
 * Supplies worker tests with builders for a registered session, a pending print job and a saved
 * printer, together with FakeWorkerEnv. FakeWorkerEnv answers each WorkerEnvironment call from its
 * public fields and logs the call with the state read from the shared WorkerStatus at that moment.
 * Tests set the fields, use the after hook to change them during a run, drive the worker's
 * coroutine through run_to_end, and then compare calls or calls_of. pause counts each call and can
 * throw StopWorker to end a loop that would otherwise never stop, and run_to_end rethrows it to
 * the test.
 */
#pragma once
// A scripted WorkerEnvironment: answers from tables and records every call,
// with the worker's state at the moment of the call.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/worker.hpp"

namespace pelmar::testing {

// The token parameter lets a test change the agent token and then check which token the fetch,
// claim and confirm calls carry.
inline InternalSession registered_session(std::string token = "agent-tok") {
  InternalSession s;
  s.user_token = "user-tok";
  s.user = {"u1", "Ana", "ana@example.com"};
  s.agent_token = std::move(token);
  s.tenant_id = "t1";
  s.store_id = "s1";
  s.agent_id = "a1";
  s.store_name = "Loja Centro";
  return s;
}

// tenant and store default to t1 and s1, the same as registered_session, so overriding either
// gives a job that belongs to another tenant or store.
inline PrintJobResponse make_job(std::string id, std::string code, std::string tenant = "t1",
                                 std::string store = "s1") {
  PrintJobResponse job;
  job.id = std::move(id);
  job.tenantId = std::move(tenant);
  job.storeId = std::move(store);
  job.type = "ORDER";
  job.status = "PENDING";
  job.payload.code = std::move(code);
  return job;
}

// Passing std::nullopt models a saved printer that has no paper width.
inline SavedPrinter saved_printer(std::optional<std::uint16_t> width = 80) {
  SavedPrinter p;
  p.system_name = "ReceiptRaw";
  p.print_mode = "escpos";
  p.paper_width_mm = width;
  return p;
}

struct StopWorker : std::runtime_error {
  StopWorker() : std::runtime_error("stop") {}
};

class FakeWorkerEnv final : public WorkerEnvironment {
 public:
  explicit FakeWorkerEnv(WorkerStatus status) : status_(std::move(status)) {}

  // Scripted answers.
  std::optional<InternalSession> current_session = registered_session();
  std::optional<SavedPrinter> printer = saved_printer();
  bool installed = true;
  Result<PrintJobsResponse> jobs = PrintJobsResponse{};
  std::map<std::string, std::string> claim_errors, print_errors, confirm_errors;
  std::map<std::string, bool> print_throws;
  // With -1 it never stops. With 3, the third pause first counts itself and logs "pause", then
  // throws.
  int pauses_before_stop = -1;  // pause() throws StopWorker after this many pauses
  // Runs after each recorded call, to change the scene (sign out, unplug).
  std::function<void(const std::string& call)> after;

  // What happened.
  std::vector<std::string> calls;
  int pauses = 0;

  std::optional<InternalSession> session() override {
    record("session");
    return current_session;
  }
  std::optional<SavedPrinter> default_printer() override {
    record("default_printer");
    return printer;
  }
  std::optional<PrinterDevice> resolve_printer(const SavedPrinter& saved) override {
    record("resolve " + saved.system_name.value_or("?"));
    // Setting installed to false models an unplugged printer. The call is still logged, but no
    // device comes back.
    if (!installed) return std::nullopt;
    PrinterDevice d;
    d.system_name = saved.system_name;
    d.print_mode = saved.print_mode;
    d.paper_width_mm = saved.paper_width_mm;
    return d;
  }
  asio::awaitable<Result<PrintJobsResponse>> fetch_jobs(std::string token) override {
    record("fetch " + token);
    co_return jobs;
  }
  asio::awaitable<Status> claim_job(std::string token, std::string id) override {
    record(fmt::format("claim {} {}", token, id));
    co_return answer(claim_errors, id);
  }
  asio::awaitable<Status> confirm_job(std::string token, std::string id) override {
    record(fmt::format("confirm {} {}", token, id));
    co_return answer(confirm_errors, id);
  }
  asio::awaitable<Status> fail_job(std::string token, std::string id, std::string message) override {
    record(fmt::format("fail {} {} {}", token, id, message));
    // This always fails, whatever the test has set.
    co_return fail("relatório recusado");  // its answer must not matter
  }
  Status print_order(const PrinterDevice& p, const PrintJobResponse& job, std::uint16_t width) override {
    record(fmt::format("print {} {} {}mm {}", job.id, job.payload.code, width, p.print_mode.value_or("-")));
    // operator[] inserts false for ids that are not listed. The throw comes after record, so a
    // crashing print still shows up in calls.
    if (print_throws[job.id]) throw std::runtime_error("driver crashed");
    return answer(print_errors, job.id);
  }
  asio::awaitable<void> pause() override {
    ++pauses;
    calls.push_back("pause");
    if (pauses_before_stop >= 0 && pauses >= pauses_before_stop) throw StopWorker();
    co_return;
  }

  // Calls of one kind ("claim", "print", …) without the state suffix.
  std::vector<std::string> calls_of(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      // The rfind at position 0 is a prefix test on kind plus a space. For example, "claim
      // agent-tok j1 [state]" with kind "claim" becomes "claim agent-tok j1". Bare "pause" entries
      // never match, because they have no trailing space.
      if (c.rfind(kind + " ", 0) == 0) out.push_back(c.substr(0, c.rfind(" [")));
    }
    return out;
  }

 private:
  // An id that is not in the map gets a default, successful Status; a listed id fails with its
  // mapped text.
  static Status answer(const std::map<std::string, std::string>& errors, const std::string& id) {
    auto it = errors.find(id);
    if (it == errors.end()) return {};
    return fail(it->second);
  }
  void record(std::string call) {
    // When there is no snapshot, the state is written as "?".
    auto snap = worker_status_snapshot(status_);
    calls.push_back(call + " [" + (snap ? snap->state : "?") + "]");
    // The hook runs before each method reads its scripted field, so what the hook changes already
    // shapes the answer to the call it follows.
    if (after) after(call);
  }
  WorkerStatus status_;
};

// Runs a coroutine to its end on a private io_context; rethrows what it threw.
inline void run_to_end(asio::awaitable<void> task) {
  asio::io_context io;
  std::exception_ptr error;
  // The completion handler stores any exception. io.run() returns once the task has finished, and
  // only then is that exception checked.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
}

}  // namespace pelmar::testing
