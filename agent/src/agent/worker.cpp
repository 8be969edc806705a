/*
 * Runs the print worker's passes. Each pass reads the session and the default printer, fetches the
 * agent's held jobs and handles them one at a time, setting the shared status the page shows at
 * each step. A job is skipped unless it belongs to the pass's store and tenant. It is claimed
 * before printing, and once claimed it ends in a confirmation or a failure report. The loop
 * separates passes with the environment's pause and keeps going after any exception.
 */
#include "agent/worker.hpp"

#include <exception>
#include <string_view>

#include "core/console.hpp"
#include "runtime/runtime.hpp"

namespace pelmar {
namespace {

// The paper width passed to printing when the resolved printer reports none.
constexpr std::uint16_t kDefaultPaperWidthMm = 80;
constexpr const char* kReady = "Pronto para imprimir.";
constexpr const char* kPrinterNotFound = "Impressora padrão não encontrada";

// The session still belongs to the agent token the pass started with.
bool same_agent(const std::optional<InternalSession>& session, const std::string& pass_token) {
  // False when signed out, when the agent token is gone, or when the token differs from the one
  // the pass began with, e.g. after a new login.
  return session && session->agent_token && *session->agent_token == pass_token;
}

// Both ids must be present and equal; a job for another store or tenant is left alone and never
// claimed.
bool job_of_store(const InternalSession& pass_session, const PrintJobResponse& job) {
  return pass_session.store_id && *pass_session.store_id == job.storeId && pass_session.tenant_id &&
         *pass_session.tenant_id == job.tenantId;
}

// How the pass goes on after one job: job moves to the next entry, end_batch leaves the list.
enum class Next { job, end_batch };

// Awaited calls are made in statements of their own and awaited as named
// objects: GCC 12 destroys argument temporaries of a suspending
// full-expression twice.

// What the API answers to a failure report changes nothing.
asio::awaitable<void> report_failed(WorkerEnvironment& env, const std::string& token, const std::string& job_id,
                                    std::string_view message) {
  auto report = env.fail_job(token, job_id, std::string(message));
  [[maybe_unused]] auto answered = co_await std::move(report);
}

// A claimed job must still be reported when printing throws instead of failing.
Status print_guarded(WorkerEnvironment& env, const PrinterDevice& printer, const PrintJobResponse& job) {
  try {
    return env.print_order(printer, job, printer.paper_width_mm.value_or(kDefaultPaperWidthMm));
  } catch (const std::exception&) {
    return fail("Falha de impressão. Verifique a impressora.");
  }
}

asio::awaitable<Next> handle_job(WorkerEnvironment& env, const WorkerStatus& status,
                                 const InternalSession& pass_session, const std::string& token,
                                 const SavedPrinter& pass_printer, const PrintJobResponse& job) {
  // Checked before anything is claimed, so a sign-out between jobs stops the batch with no new
  // claim.
  if (!same_agent(env.session(), token)) co_return Next::end_batch;
  if (!job_of_store(pass_session, job)) co_return Next::job;

  const std::string& code = job.payload.code;
  set_worker_state(status, "printing", "Imprimindo pedido…");
  console_out("Processando pedido #" + code);

  auto claim = env.claim_job(token, job.id);
  // A refused claim, e.g. a 409 when another agent holds the job, leaves the job not ours, so no
  // failure is reported and the next job is tried.
  if (auto claimed = co_await std::move(claim); !claimed) {
    console_err("Não foi possível reservar o job " + job.id + ": " + claimed.error());
    co_return Next::job;
  }

  // From here on the job is ours: every path ends in a confirmation or a failure report.
  auto printer = env.resolve_printer(pass_printer);
  if (!printer) {
    console_err(kPrinterNotFound);
    co_await report_failed(env, token, job.id, kPrinterNotFound);
    co_return Next::job;
  }
  // Checked again after the claim: the claimed job is reported failed under the pass's token, and
  // the rest of the batch is dropped.
  if (!same_agent(env.session(), token)) {
    co_await report_failed(env, token, job.id, "Sessão encerrada antes da impressão.");
    co_return Next::end_batch;
  }

  auto printed = print_guarded(env, *printer, job);
  if (!printed) {
    set_worker_state(status, "error", "Falha de impressão. Verifique a impressora.");
    console_err("Erro imprimindo pedido #" + code + ": " + printed.error());
    co_await report_failed(env, token, job.id, printed.error());
    co_return Next::job;
  }
  // The state becomes ready before the confirmation is sent, so the order counts as printed even
  // if confirming then fails.
  set_last_printed_order(status, code);
  set_worker_state(status, "ready", kReady);
  console_out("Pedido #" + code + " impresso com sucesso.");
  auto confirm = env.confirm_job(token, job.id);
  // A failed confirmation is not reported as a job failure, since the order did print; the state
  // asks for a check before reprinting.
  if (auto confirmed = co_await std::move(confirm); !confirmed) {
    set_worker_state(status, "error",
                     "Pedido impresso; confirmação na API pendente. Confira no gestor antes de reimprimir.");
    console_err("Pedido imprimiu, mas não foi possível confirmar na API: " + confirmed.error());
  }
  co_return Next::job;
}

}  // namespace

asio::awaitable<void> run_worker_pass(WorkerEnvironment& env, const WorkerStatus& status) {
  // A copy: store and tenant checks use it for the whole pass, while same_agent reads the live
  // session each time.
  auto pass_session = env.session();
  if (!pass_session) {
    set_worker_state(status, "signed_out", "Entre na conta para conectar sua loja.");
    co_return;
  }
  // Each early return leaves a state for the page and waits for the next pass, without any API
  // call.
  if (!pass_session->agent_id || !pass_session->store_id) {
    set_worker_state(status, "setup", "Selecione o estabelecimento.");
    co_return;
  }
  if (!pass_session->agent_token) {
    set_worker_state(status, "error", "Entre novamente para conectar o agente.");
    console_err("Print Agent registrado sem token. Faça login e registre o agente novamente.");
    co_return;
  }
  // Copied so that a session change during the pass cannot change the token used for claims and
  // reports.
  const std::string token = *pass_session->agent_token;

  auto pass_printer = env.default_printer();
  if (!pass_printer) {
    set_worker_state(status, "printer_required", "Escolha a impressora padrão.");
    console_out("Nenhuma impressora padrão configurada.");
    co_return;
  }
  // A pass-level check; handle_job resolves the printer again before each print.
  if (!env.resolve_printer(*pass_printer)) {
    set_worker_state(status, "printer_missing", "Conecte a impressora padrão.");
    co_return;
  }

  auto fetch = env.fetch_jobs(token);
  auto jobs = co_await std::move(fetch);
  if (!jobs) {
    set_worker_state(status, "error", jobs.error());
    console_err("Erro consultando jobs: " + jobs.error());
    co_return;
  }
  // Set only after a successful fetch, including when the list is empty.
  set_worker_state(status, "ready", kReady);

  for (const auto& job : jobs->data) {
    auto handled = handle_job(env, status, *pass_session, token, *pass_printer, job);
    // Jobs run in the list's order, one at a time.
    if (co_await std::move(handled) == Next::end_batch) break;
  }
}

asio::awaitable<void> run_worker_loop(WorkerEnvironment& env, WorkerStatus status) {
  for (;;) {
    // A fault inside one pass must not end the worker for the life of the process.
    std::exception_ptr fault;
    // Catches everything, std::exception or not; describe_exception turns the saved pointer into
    // text for the log.
    try {
      co_await run_worker_pass(env, status);
    } catch (...) {
      fault = std::current_exception();
    }
    if (fault) console_err("Erro inesperado no worker: " + describe_exception(fault));
    // Awaited after every pass, whether it returned early, finished the list or threw.
    co_await env.pause();
  }
}

}  // namespace pelmar
