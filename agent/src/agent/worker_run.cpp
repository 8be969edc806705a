#include "agent/worker.hpp"

#include "agent/api_setup.hpp"
#include "printer/dispatch.hpp"
#include "printer/receipts.hpp"
#include "runtime/runtime.hpp"

namespace pelmar {
namespace {

class RealEnvironment final : public WorkerEnvironment {
 public:
  RealEnvironment(SessionStore session, PrinterSettingsStore settings, ApiClient client)
      : session_(std::move(session)), settings_(std::move(settings)), client_(std::move(client)) {}

  std::optional<InternalSession> session() override { return session_snapshot(session_); }
  std::optional<SavedPrinter> default_printer() override { return default_printer_snapshot(settings_); }
  std::optional<PrinterDevice> resolve_printer(const SavedPrinter& saved) override {
    return resolve_saved_printer(saved);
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
    return print_document(printer, build_order_receipt(job, paper_width_mm));
  }
  asio::awaitable<void> pause() override { return sleep_for(WORKER_PAUSE); }

 private:
  SessionStore session_;
  PrinterSettingsStore settings_;
  ApiClient client_;
};

}  // namespace

asio::awaitable<void> run_worker(SessionStore session, PrinterSettingsStore settings, WorkerStatus status,
                                 std::string api_base_url) {
  auto client = open_api_client(std::move(api_base_url));
  if (!client) co_return;
  RealEnvironment env(std::move(session), std::move(settings), std::move(*client));
  auto loop = run_worker_loop(env, std::move(status));
  co_await std::move(loop);
}

}  // namespace pelmar
