/*
 * Binds the worker's environment to the real session store, printer settings, Windows printer
 * listing, spooler printing and API client. It then starts the worker loop once an API client
 * exists. Each override forwards to one function, passing the objects held here.
 */
#include "agent/worker.hpp"

#include "agent/api_setup.hpp"
#include "core/console.hpp"
#include "printer/dispatch.hpp"
#include "printer/listing.hpp"
#include "printer/receipts.hpp"
#include "runtime/runtime.hpp"

namespace pelmar {
namespace {

class RealEnvironment final : public WorkerEnvironment {
 public:
  RealEnvironment(Platform platform, SessionStore session, PrinterSettingsStore settings, ApiClient client)
      : platform_(std::move(platform)),
        session_(std::move(session)),
        settings_(std::move(settings)),
        client_(std::move(client)) {}

  std::optional<InternalSession> session() override {
    // A session waiting for the keyring gets another try first, blocking this thread, so a pass
    // can see it once it unlocks.
    retry_waiting_session(session_);
    return session_snapshot(session_);
  }
  std::optional<SavedPrinter> default_printer() override { return default_printer_snapshot(settings_); }
  std::optional<PrinterDevice> resolve_printer(const SavedPrinter& saved) override {
    // The printer listing is handed over as a callable built from the platform's spooler and
    // names.
    return resolve_saved_printer(saved, [this] { return list_windows_printers(*platform_.spooler, platform_.names); });
  }
  asio::awaitable<Result<PrintJobsResponse>> fetch_jobs(std::string agent_token) override {
    return pelmar::fetch_jobs(client_, std::move(agent_token));
  }
  asio::awaitable<Status> claim_job(std::string agent_token, std::string job_id) override {
    return pelmar::claim_job(client_, std::move(agent_token), std::move(job_id));
  }
  asio::awaitable<Status> confirm_job(std::string agent_token, std::string job_id) override {
    return pelmar::confirm_job(client_, std::move(agent_token), std::move(job_id));
  }
  asio::awaitable<Status> fail_job(std::string agent_token, std::string job_id, std::string message) override {
    return pelmar::fail_job(client_, std::move(agent_token), std::move(job_id), std::move(message));
  }
  Status print_order(const PrinterDevice& printer, const PrintJobResponse& job,
                     std::uint16_t paper_width_mm) override {
    // The receipt is laid out at the given paper width before it reaches the spooler and GDI.
    return print_document(printer, build_order_receipt(job, paper_width_mm), *platform_.spooler, *platform_.gdi,
                          platform_.names);
  }
  // kWorkerPause, three seconds, between passes.
  asio::awaitable<void> pause() override { return sleep_for(kWorkerPause); }

 private:
  Platform platform_;
  SessionStore session_;
  PrinterSettingsStore settings_;
  ApiClient client_;
};

}  // namespace

asio::awaitable<void> run_worker(Platform platform, SessionStore session, PrinterSettingsStore settings,
                                 WorkerStatus status, std::string api_base_url) {
  // A client that could not be built for want of a resource (its thread,
  // memory) is tried again after the pause; a bad address ends the worker.
  std::optional<ApiClient> client;
  // Loops until a client exists; each exception costs one pause before the next try.
  while (!client) {
    std::exception_ptr fault;
    try {
      auto opened = open_api_client(platform, api_base_url);
      // A failure returned without throwing ends the worker at once, and no loop runs.
      if (!opened) co_return;
      client.emplace(std::move(*opened));
    } catch (...) {
      fault = std::current_exception();
    }
    if (fault) {
      console_err("Erro inesperado ao iniciar o worker: " + describe_exception(fault));
      co_await sleep_for(kWorkerPause);
    }
  }
  // The client is moved into the environment, which owns it for as long as the loop runs.
  RealEnvironment env(std::move(platform), std::move(session), std::move(settings), std::move(*client));
  // Held as a named object before awaiting, as the worker's other awaited calls are.
  auto loop = run_worker_loop(env, std::move(status));
  co_await std::move(loop);
}

}  // namespace pelmar
