/*
 * Drives single worker passes against FakeWorkerEnv and checks, for each scene, the status
 * snapshot, the console lines and the exact calls the worker makes. Each entry in env.calls ends
 * with the worker state at that moment in brackets, so a list such as "claim agent-tok j1
 * [printing]" shows both the order of the steps and the state during each one. calls_of, as the
 * expectations use it, filters by a prefix and drops that bracketed suffix. Scenes change the env
 * before a pass, or during it through env.after, which runs once each call is recorded. The last
 * test runs the whole loop instead, which ends when the env throws StopWorker.
 */
#include "agent/worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/console.hpp"
#include "support/fake_worker_env.hpp"

namespace pelmar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace pelmar::testing;

// Builds the console line the worker is expected to write: every line carries the "[Pelmar] "
// prefix, tagged Stream::out for out and Stream::err for err.
const ConsoleLine out(std::string text) { return {Stream::out, "[Pelmar] " + text}; }
const ConsoleLine err(std::string text) { return {Stream::err, "[Pelmar] " + text}; }

class WorkerPass : public ::testing::Test {
 protected:
  // Runs one whole pass with run_to_end, so every expectation after it sees the state, lines and
  // calls left once the pass has returned.
  void pass() { run_to_end(run_worker_pass(env, status)); }
  // Dereferences the snapshot directly: no test here marks the status damaged, so the read is
  // expected to succeed.
  WorkerStatusSnapshot state() { return *worker_status_snapshot(status); }
  // Replaces the whole answer to the job fetch, so jobs set by an earlier call are not kept.
  void with_jobs(std::vector<PrintJobResponse> jobs) { env.jobs = PrintJobsResponse{std::move(jobs)}; }

  // Whatever the scene: no job is printed twice, and every job claimed
  // successfully is confirmed or reported failed exactly once.
  void TearDown() override {
    std::map<std::string, int> prints, reports;
    std::vector<std::string> claimed;
    // Print calls read "print <id> <code> <width> <mode>"; skipping the six characters of "print "
    // and stopping at the next space leaves the id, so "print j1 101 80mm escpos" gives "j1".
    for (const auto& c : env.calls_of("print")) ++prints[c.substr(6, c.find(' ', 6) - 6)];
    for (const auto& [id, n] : prints) EXPECT_EQ(n, 1) << "printed twice: " << id;
    for (const auto& c : env.calls_of("claim")) {
      // The id is the last word of "claim <token> <id>"; a claim whose id has an entry in
      // claim_errors was answered with an error and so does not count as claimed.
      auto id = c.substr(c.rfind(' ') + 1);
      if (!env.claim_errors.contains(id)) claimed.push_back(id);
    }
    // Confirm and fail both read "<kind> <token> <id> [message]"; two skips past a space reach the
    // id, so "fail agent-tok j1 Impressora padrão não encontrada" counts once for j1. A confirm
    // counts even when confirm_errors made it fail, since it is still that job's one report.
    for (const auto& kind : {"confirm", "fail"}) {
      for (const auto& c : env.calls_of(kind)) {
        auto rest = c.substr(c.find(' ') + 1);          // token id [message]
        rest = rest.substr(rest.find(' ') + 1);         // id [message]
        ++reports[rest.substr(0, rest.find(' '))];
      }
    }
    // reports[id] inserts a zero for a claimed id that was never reported, so after this loop
    // reports holds every claimed id; the size check can then only differ when some id was
    // reported without a successful claim.
    for (const auto& id : claimed) EXPECT_EQ(reports[id], 1) << "claimed job " << id << " reported " << reports[id];
    EXPECT_EQ(reports.size(), claimed.size()) << "a job was reported without a successful claim";
  }

  // Members are built in declaration order, so status exists before env is constructed from it; a
  // test that reassigns status must rebuild env too, as the early-stop test does.
  ConsoleCapture console;
  WorkerStatus status = new_worker_status();
  FakeWorkerEnv env{status};
};

// One early-stop case: the change made to a default env, then the snapshot, console lines and
// exact call list the pass must leave.
struct EarlyStop {
  const char* name;
  std::function<void(FakeWorkerEnv&)> scene;
  WorkerStatusSnapshot expected;
  std::vector<ConsoleLine> lines;
  std::vector<std::string> calls;
};

// The cases are ordered by how far the pass gets, each adding one call before it stops: the
// session and its agent id, store id and agent token are checked first, then the default printer,
// then its resolution, then the job fetch.
TEST_F(WorkerPass, EachEarlyStopSetsItsStateAndLineAndCallsNothingFurther) {
  const std::vector<EarlyStop> cases = {
      {"no session", [](FakeWorkerEnv& e) { e.current_session.reset(); },
       {"signed_out", "Entre na conta para conectar sua loja.", std::nullopt}, {}, {"session [starting]"}},
      {"no agent id", [](FakeWorkerEnv& e) { e.current_session->agent_id.reset(); },
       {"setup", "Selecione o estabelecimento.", std::nullopt}, {}, {"session [starting]"}},
      {"no store id", [](FakeWorkerEnv& e) { e.current_session->store_id.reset(); },
       {"setup", "Selecione o estabelecimento.", std::nullopt}, {}, {"session [starting]"}},
      {"registered without agent token", [](FakeWorkerEnv& e) { e.current_session->agent_token.reset(); },
       {"error", "Entre novamente para conectar o agente.", std::nullopt},
       {err("Print Agent registrado sem token. Faça login e registre o agente novamente.")},
       {"session [starting]"}},
      {"no default printer", [](FakeWorkerEnv& e) { e.printer.reset(); },
       {"printer_required", "Escolha a impressora padrão.", std::nullopt},
       {out("Nenhuma impressora padrão configurada.")},
       {"session [starting]", "default_printer [starting]"}},
      {"printer not installed", [](FakeWorkerEnv& e) { e.installed = false; },
       {"printer_missing", "Conecte a impressora padrão.", std::nullopt}, {},
       {"session [starting]", "default_printer [starting]", "resolve ReceiptRaw [starting]"}},
      {"job list not fetched", [](FakeWorkerEnv& e) { e.jobs = fail("Sem conexão com o servidor: timeout"); },
       {"error", "Sem conexão com o servidor: timeout", std::nullopt},
       {err("Erro consultando jobs: Sem conexão com o servidor: timeout")},
       {"session [starting]", "default_printer [starting]", "resolve ReceiptRaw [starting]",
        "fetch agent-tok [starting]"}},
  };
  // Status, env and console are renewed for each case because they are shared fixture members;
  // TearDown runs once and sees only the last case's env, which claims nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status = new_worker_status();
    env = FakeWorkerEnv(status);
    console.clear();
    c.scene(env);
    pass();
    EXPECT_EQ(state(), c.expected);
    EXPECT_EQ(console.lines(), c.lines);
    EXPECT_EQ(env.calls, c.calls);
  }
}

TEST_F(WorkerPass, EmptyListIsReadyWithoutLines) {
  pass();
  EXPECT_EQ(state(), (WorkerStatusSnapshot{"ready", "Pronto para imprimir.", std::nullopt}));
  EXPECT_THAT(console.lines(), IsEmpty());
}

// j2 and j3 differ from the session in store or tenant. Every job, skipped or not, starts with a
// fresh session read; a printed job then adds claim, printer resolution, a second session read,
// print and confirm, and the state already reads ready when confirm is called.
TEST_F(WorkerPass, PrintsOwnJobsInOrderAndSkipsOtherStoresAndTenantsSilently) {
  with_jobs({make_job("j1", "101"), make_job("j2", "102", "t1", "other-store"), make_job("j3", "103", "t9", "s1"),
             make_job("j4", "104")});
  pass();
  EXPECT_EQ(env.calls,
            (std::vector<std::string>{
                "session [starting]", "default_printer [starting]", "resolve ReceiptRaw [starting]",
                "fetch agent-tok [starting]",
                "session [ready]", "claim agent-tok j1 [printing]", "resolve ReceiptRaw [printing]",
                "session [printing]", "print j1 101 80mm escpos [printing]", "confirm agent-tok j1 [ready]",
                "session [ready]", "session [ready]",  // j2, j3: skipped without a call
                "session [ready]", "claim agent-tok j4 [printing]", "resolve ReceiptRaw [printing]",
                "session [printing]", "print j4 104 80mm escpos [printing]", "confirm agent-tok j4 [ready]"}));
  EXPECT_EQ(console.lines(), (std::vector<ConsoleLine>{out("Processando pedido #101"),
                                                       out("Pedido #101 impresso com sucesso."),
                                                       out("Processando pedido #104"),
                                                       out("Pedido #104 impresso com sucesso.")}));
  // last_printed_order holds the code of the last job printed, not its id.
  EXPECT_EQ(state(), (WorkerStatusSnapshot{"ready", "Pronto para imprimir.", "104"}));
}

// Without a tenant id the fetch still happens, but no job can match the session, so none is
// claimed and the pass ends ready.
TEST_F(WorkerPass, SessionWithoutTenantFetchesButSkipsEveryJob) {
  env.current_session->tenant_id.reset();
  with_jobs({make_job("j1", "101"), make_job("j2", "102")});
  pass();
  EXPECT_THAT(env.calls_of("fetch"), ElementsAre("fetch agent-tok"));
  EXPECT_THAT(env.calls_of("claim"), IsEmpty());
  EXPECT_EQ(state().state, "ready");
}

TEST_F(WorkerPass, FailedClaimKeepsPrintingAndIsNotReported) {
  with_jobs({make_job("j1", "101"), make_job("j2", "102")});
  env.claim_errors["j1"] = "Este pedido já foi reservado.";
  // Right after the failed claim of j1 the state already reads printing: it is set before
  // claiming, and the failure does not reset it.
  env.after = [&](const std::string& call) {
    if (call == "claim agent-tok j1") {
      EXPECT_EQ(state().state, "printing");
    }
  };
  pass();
  EXPECT_THAT(env.calls_of("print"), ElementsAre("print j2 102 80mm escpos"));
  // A job whose claim failed is never reported failed: TearDown counts it as not claimed, so a
  // fail for it would break the size check there.
  EXPECT_THAT(env.calls_of("fail"), IsEmpty());
  EXPECT_EQ(console.lines(), (std::vector<ConsoleLine>{
                                 out("Processando pedido #101"),
                                 err("Não foi possível reservar o job j1: Este pedido já foi reservado."),
                                 out("Processando pedido #102"), out("Pedido #102 impresso com sucesso.")}));
}

// Order codes and job ids come from the service: a terminal sequence in one
// reaches the console escaped.
TEST_F(WorkerPass, ServiceTextsReachTheConsoleEscaped) {
  with_jobs({make_job("j\x1b[1", "1\x1b]0;x\x07")});
  env.claim_errors["j\x1b[1"] = "recusado\r";
  pass();
  EXPECT_EQ(console.lines(), (std::vector<ConsoleLine>{
                                 out("Processando pedido #1\\u{1b}]0;x\\u{7}"),
                                 err("Não foi possível reservar o job j\\u{1b}[1: recusado\\r")}));
}

// Nothing after the failed claim sets the state again, so with no later job the pass ends in
// printing with its message.
TEST_F(WorkerPass, FailedClaimOfTheLastJobLeavesStatePrinting) {
  with_jobs({make_job("j1", "101")});
  env.claim_errors["j1"] = "Muitas tentativas.";
  pass();
  EXPECT_EQ(state().state, "printing");
  EXPECT_EQ(state().message, "Imprimindo pedido…");
}

TEST_F(WorkerPass, PrinterGoneAfterClaimReportsTheJobAndGoesOn) {
  with_jobs({make_job("j1", "101"), make_job("j2", "102")});
  env.after = [&](const std::string& call) {
    // The printer is resolved again after each claim, so j1 finds it missing and is reported
    // failed with the printer message; reinstalling it on j2's claim lets j2 print.
    if (call == "claim agent-tok j1") env.installed = false;  // unplugged after the pass check
    if (call == "claim agent-tok j2") env.installed = true;
  };
  pass();
  EXPECT_THAT(env.calls_of("fail"), ElementsAre("fail agent-tok j1 Impressora padrão não encontrada"));
  EXPECT_THAT(env.calls_of("print"), ElementsAre("print j2 102 80mm escpos"));
  // Index 1 is the line right after "Processando pedido #101".
  EXPECT_EQ(console.lines()[1], err("Impressora padrão não encontrada"));
}

// As with a failed claim, a missing printer on the last job leaves the state printing at the end
// of the pass.
TEST_F(WorkerPass, PrinterGoneAfterClaimOfLastJobLeavesStatePrinting) {
  with_jobs({make_job("j1", "101")});
  env.after = [&](const std::string& call) {
    if (call.starts_with("claim")) env.installed = false;
  };
  pass();
  EXPECT_EQ(state().state, "printing");
}

TEST_F(WorkerPass, SignOutBetweenJobsDropsTheRestWithoutCalls) {
  with_jobs({make_job("j1", "101"), make_job("j2", "102"), make_job("j3", "103")});
  env.after = [&](const std::string& call) {
    // The session read before j2 finds no session and ends the batch with no claim, so that read
    // is the last call.
    if (call == "confirm agent-tok j1") env.current_session.reset();
  };
  pass();
  EXPECT_THAT(env.calls_of("claim"), ElementsAre("claim agent-tok j1"));
  EXPECT_EQ(env.calls.back(), "session [ready]");
  // Clearing the calls leaves TearDown to check only the second pass, which stops at the session
  // check, claims nothing and sets signed_out.
  env.calls.clear();
  pass();
  EXPECT_EQ(state().state, "signed_out");
  EXPECT_EQ(state().last_printed_order, "101");  // the worker's own sign-out keeps it
}

TEST_F(WorkerPass, NewAgentTokenBetweenJobsEndsTheBatch) {
  with_jobs({make_job("j1", "101"), make_job("j2", "102")});
  env.after = [&](const std::string& call) {
    // A session with another agent token also ends the batch at the next session read, since the
    // jobs were fetched with agent-tok.
    if (call == "confirm agent-tok j1") env.current_session = registered_session("other-tok");
  };
  pass();
  EXPECT_THAT(env.calls_of("claim"), ElementsAre("claim agent-tok j1"));
}

TEST_F(WorkerPass, SignOutBetweenClaimAndPrintReportsTheJobAndDropsTheRest) {
  with_jobs({make_job("j1", "101"), make_job("j2", "102")});
  env.after = [&](const std::string& call) {
    // Here the session goes after j1 is claimed: the claimed job must still be reported, so it is
    // failed with its own message and the token it was claimed with, while j2 is never claimed.
    if (call == "claim agent-tok j1") env.current_session.reset();
  };
  pass();
  EXPECT_THAT(env.calls_of("print"), IsEmpty());
  EXPECT_THAT(env.calls_of("fail"), ElementsAre("fail agent-tok j1 Sessão encerrada antes da impressão."));
  EXPECT_THAT(env.calls_of("claim"), ElementsAre("claim agent-tok j1"));
  EXPECT_EQ(state().state, "printing");
  EXPECT_EQ(console.lines(), std::vector<ConsoleLine>{out("Processando pedido #101")});
}

TEST_F(WorkerPass, FailedPrintIsReportedWithItsMessageAndNextJobIsHandled) {
  with_jobs({make_job("j1", "101"), make_job("j2", "102")});
  env.print_errors["j1"] = "Falha ao iniciar documento. Código do Windows: 5";
  WorkerStatusSnapshot after_failure;
  env.after = [&](const std::string& call) {
    // Captures the state right after j1 is reported failed; no order has printed yet, so
    // last_printed_order is still empty.
    if (call == "fail agent-tok j1 Falha ao iniciar documento. Código do Windows: 5") after_failure = state();
  };
  pass();
  EXPECT_EQ(after_failure,
            (WorkerStatusSnapshot{"error", "Falha de impressão. Verifique a impressora.", std::nullopt}));
  EXPECT_THAT(env.calls_of("confirm"), ElementsAre("confirm agent-tok j2"));
  EXPECT_EQ(console.lines()[1], err("Erro imprimindo pedido #101: Falha ao iniciar documento. Código do Windows: 5"));
  // The success of j2 moves the state back to ready and records 102.
  EXPECT_EQ(state(), (WorkerStatusSnapshot{"ready", "Pronto para imprimir.", "102"}));
}

TEST_F(WorkerPass, PrintThatThrowsIsStillReported) {
  with_jobs({make_job("j1", "101")});
  // A print that throws is reported with the generic printing message, and the state stays error
  // at the end of the pass.
  env.print_throws["j1"] = true;
  pass();
  EXPECT_THAT(env.calls_of("fail"), ElementsAre("fail agent-tok j1 Falha de impressão. Verifique a impressora."));
  EXPECT_EQ(state().state, "error");
}

TEST_F(WorkerPass, FailedConfirmationKeepsTheOrderAndIsNotReportedFailed) {
  with_jobs({make_job("j1", "101")});
  // When the confirm fails the receipt did print: the order code is kept, the state warns against
  // reprinting, and the job is not reported failed; TearDown still counts the confirm as its one
  // report.
  env.confirm_errors["j1"] = "Sessão expirada.";
  pass();
  EXPECT_EQ(state(), (WorkerStatusSnapshot{
                         "error", "Pedido impresso; confirmação na API pendente. Confira no gestor antes de reimprimir.",
                         "101"}));
  EXPECT_THAT(env.calls_of("fail"), IsEmpty());
  EXPECT_EQ(console.lines().back(), err("Pedido imprimiu, mas não foi possível confirmar na API: Sessão expirada."));
}

TEST_F(WorkerPass, PaperWidthOfTheResolvedPrinterOr80) {
  with_jobs({make_job("j1", "101")});
  // No width on the saved printer gives 80mm and 58 gives 58mm; both passes add to env.calls, so
  // the print list holds both jobs.
  env.printer = saved_printer(std::nullopt);
  pass();
  with_jobs({make_job("j2", "102")});
  env.printer = saved_printer(58);
  pass();
  EXPECT_THAT(env.calls_of("print"), ElementsAre("print j1 101 80mm escpos", "print j2 102 58mm escpos"));
}

TEST_F(WorkerPass, PrinterChosenDuringAPassIsUsedFromTheNextPass) {
  with_jobs({make_job("j1", "101"), make_job("j2", "102")});
  env.after = [&](const std::string& call) {
    // The default printer is read only at the start of a pass, so the 58 mm printer chosen after
    // j1 is not used for j2.
    if (call == "confirm agent-tok j1") env.printer = saved_printer(58);
  };
  pass();
  EXPECT_THAT(env.calls_of("print"), ElementsAre("print j1 101 80mm escpos", "print j2 102 80mm escpos"));
}

TEST(WorkerLoop, PausesAfterEveryPassAndSurvivesAFaultyPass) {
  ConsoleCapture console;
  auto status = new_worker_status();
  FakeWorkerEnv env(status);
  env.current_session.reset();
  // With no session each pass stops at the session check; pauses_before_stop makes the third pause
  // end the loop with StopWorker.
  env.pauses_before_stop = 3;
  int sessions = 0;
  env.after = [&](const std::string& call) {
    // The second session read throws: the loop must log that error once, still pause and go on to
    // a third pass, and the state stays the signed_out set by the first pass.
    if (call == "session" && ++sessions == 2) throw std::runtime_error("store exploded");
  };
  EXPECT_THROW(run_to_end(run_worker_loop(env, status)), StopWorker);
  EXPECT_EQ(env.calls, (std::vector<std::string>{"session [starting]", "pause", "session [signed_out]", "pause",
                                                 "session [signed_out]", "pause"}));
  EXPECT_EQ(worker_status_snapshot(status)->state, "signed_out");
  const auto lines = console.texts();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Pelmar] Erro inesperado no worker: store exploded"), 1);
}

}  // namespace
}  // namespace pelmar
