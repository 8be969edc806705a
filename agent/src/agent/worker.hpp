#pragma once
// The print-job worker: from start-up on, fetches the jobs held for this
// agent, prints each order on the default printer and reports it back.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <asio.hpp>

#include "agent/session_store.hpp"
#include "agent/worker_status.hpp"
#include "api/print_jobs.hpp"
#include "api/printer_device.hpp"
#include "core/result.hpp"
#include "printer/default_printer.hpp"

namespace pelmar {

inline constexpr std::chrono::seconds kWorkerPause{3};

// Everything the worker reads or calls besides its status. Printer look-ups
// and printing block the calling thread on purpose: the worker runs them on
// its own task.
class WorkerEnvironment {
 public:
  virtual ~WorkerEnvironment() = default;
  virtual std::optional<InternalSession> session() = 0;
  virtual std::optional<SavedPrinter> default_printer() = 0;
  virtual std::optional<PrinterDevice> resolve_printer(const SavedPrinter& saved) = 0;
  virtual asio::awaitable<Result<PrintJobsResponse>> fetch_jobs(std::string agent_token) = 0;
  virtual asio::awaitable<Status> claim_job(std::string agent_token, std::string job_id) = 0;
  virtual asio::awaitable<Status> confirm_job(std::string agent_token, std::string job_id) = 0;
  virtual asio::awaitable<Status> fail_job(std::string agent_token, std::string job_id, std::string message) = 0;
  virtual Status print_order(const PrinterDevice& printer, const PrintJobResponse& job,
                             std::uint16_t paper_width_mm) = 0;
  virtual asio::awaitable<void> pause() = 0;
};

// One pass: from the session check to the end of the job list.
asio::awaitable<void> run_worker_pass(WorkerEnvironment& env, const WorkerStatus& status);

// Passes separated by env.pause(), forever.
asio::awaitable<void> run_worker_loop(WorkerEnvironment& env, WorkerStatus status);

// The worker on the real stores, the platform's API client and printers;
// never returns unless the API client cannot be built.
asio::awaitable<void> run_worker(Platform platform, SessionStore session, PrinterSettingsStore settings,
                                 WorkerStatus status, std::string api_base_url);

}  // namespace pelmar
