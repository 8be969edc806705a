/*
 * Checks the commands that answer from local state alone: the session summary, logout, the worker
 * status, and setting, reading and clearing the default printer. hold_session swaps the session
 * inside the harness's store. mark_damaged puts a store into a state where it cannot be read, to
 * show what each command answers then. Whether session.json and printer.json exist in the harness
 * directory shows what a command saved or removed.
 */
#include <gtest/gtest.h>

#include "agent/commands.hpp"
#include "core/console.hpp"
#include "printer/dispatch.hpp"
#include "support/command_harness.hpp"
#include "support/fake_worker_env.hpp"

namespace pelmar {
namespace {

using namespace pelmar::testing;
using nlohmann::json;

// The summary with no session: both flags are false and every other field is null.
constexpr const char* kNoSession =
    R"({"authenticated":false,"registered":false,"user":null,"tenant_id":null,"store_id":null,"agent_id":null,)"
    R"("store_name":null})";

// Replaces the held session through the store's with accessor; passing nullopt clears it.
void hold_session(CommandHarness& h, std::optional<InternalSession> s) {
  h.ctx->session->state().session.with([&](std::optional<InternalSession>& v) { v = std::move(s); });
}

TEST(SyncCommands, GetSessionSummarisesWithoutTokens) {
  CommandHarness h;
  EXPECT_EQ(h.call("get_session").reply, ok(kNoSession));
  // Extra arguments are ignored, even one named like a token.
  EXPECT_EQ(h.call("get_session", {{"extra", 1}, {"user_token", "x"}}).reply, ok(kNoSession));

  auto s = registered_session("segredo-agente");
  // Both tokens get recognisable values, so the expected reply below shows that the summary leaves
  // them out.
  s.user_token = "segredo-usuario";
  // A missing store name is summarised as null.
  s.store_name.reset();
  hold_session(h, s);
  auto reply = h.call("get_session").reply;
  EXPECT_EQ(reply, ok(R"({"authenticated":true,"registered":true,"user":{"id":"u1","name":"Ana",)"
                      R"("email":"ana@example.com"},"tenant_id":"t1","store_id":"s1","agent_id":"a1",)"
                      R"("store_name":null})"));

  s.agent_token.reset();  // restored from a file without the agent token
  hold_session(h, s);
  // With the agent token gone, registered turns false even though all the ids remain.
  EXPECT_EQ(h.call("get_session").reply,
            ok(R"({"authenticated":true,"registered":false,"user":{"id":"u1","name":"Ana",)"
               R"("email":"ana@example.com"},"tenant_id":"t1","store_id":"s1","agent_id":"a1","store_name":null})"));
}

TEST(SyncCommands, SummaryNeedsAllFourRegistrationFields) {
  CommandHarness h;
  // Drops one of the tenant, store and agent ids per pass, through a pointer to member; each drop
  // keeps authenticated true and makes registered false.
  for (auto drop : {&InternalSession::tenant_id, &InternalSession::store_id, &InternalSession::agent_id}) {
    auto s = registered_session();
    (s.*drop).reset();
    hold_session(h, s);
    auto summary = summarize_session(*h.ctx->session);
    EXPECT_TRUE(summary.authenticated);
    EXPECT_FALSE(summary.registered);
  }
  auto s = registered_session();
  // An empty store name still counts as present, so the session stays registered.
  s.store_name = "";
  hold_session(h, s);
  EXPECT_TRUE(summarize_session(*h.ctx->session).registered);
  h.ctx->session->state().session.mark_damaged();
  // A damaged session summarises as a default SessionSummary.
  EXPECT_EQ(summarize_session(*h.ctx->session), SessionSummary{});
}

TEST(SyncCommands, LogoutClearsSessionAndSignsOutTheWorker) {
  CommandHarness h;
  ConsoleCapture console;
  // A last printed order is set first, so the check below shows that logout clears it.
  set_last_printed_order(*h.ctx->status, "101");
  auto out = h.call("logout");
  EXPECT_EQ(out.reply, ok("null"));
  // Logout succeeds and logs its line even when no session is held.
  EXPECT_EQ(console.texts(), std::vector<std::string>{"[Pelmar] Sessão removida."});
  EXPECT_EQ(*worker_status_snapshot(*h.ctx->status),
            (WorkerStatusSnapshot{"signed_out", "Entre na conta para conectar sua loja.", std::nullopt}));

  hold_session(h, registered_session());
  EXPECT_EQ(h.call("logout").reply, ok("null"));
  EXPECT_EQ(h.call("get_session").reply, ok(kNoSession));
}

TEST(SyncCommands, FailedLogoutLeavesTheWorkerStatus) {
  CommandHarness h;
  hold_session(h, registered_session());
  h.ctx->session->state().session.mark_damaged();
  // A damaged session makes logout fail, and the worker status keeps its starting state.
  EXPECT_EQ(h.call("logout").reply, err("Erro ao acessar sessão"));
  EXPECT_EQ(worker_status_snapshot(*h.ctx->status)->state, "starting");
}

TEST(SyncCommands, WorkerStatusAsThePageSeesIt) {
  CommandHarness h;
  EXPECT_EQ(h.call("get_worker_status").reply,
            ok("{\"state\":\"starting\",\"message\":\"Verificando conex\xC3\xA3o\xE2\x80\xA6\",\"last_printed_order\":null}"));
  h.ctx->status->state().mark_damaged();
  // A damaged status store answers an error instead of a snapshot.
  EXPECT_EQ(h.call("get_worker_status").reply, err("Não foi possível consultar o serviço de impressão."));
}

// A USB printer as the page sends it, with null system_name and product.
json page_printer() {
  return {{"system_name", nullptr}, {"product", nullptr}, {"vendor_id", 1208}, {"product_id", 3605},
          {"interface_number", 2},  {"endpoint_out", 129}, {"print_mode", "escpos"}, {"paper_width_mm", 58},
          {"connection_type", "usb"}};
}

TEST(SyncCommands, DefaultPrinterSetGetClear) {
  CommandHarness h;
  ConsoleCapture console;
  EXPECT_EQ(h.call("get_default_printer").reply, ok("null"));

  // The saved form has its own key order; interface_number and endpoint_out are not in it, and
  // serial_number and manufacturer appear as null.
  const std::string saved =
      R"({"system_name":null,"connection_type":"usb","print_mode":"escpos","paper_width_mm":58,"vendor_id":1208,)"
      R"("product_id":3605,"serial_number":null,"manufacturer":null,"product":null})";
  EXPECT_EQ(h.call("set_default_printer", {{"printer", page_printer()}}).reply, ok(saved));
  ASSERT_FALSE(console.texts().empty());
  // With product null, the log line uses a fixed fallback name.
  EXPECT_EQ(console.texts().back(), "[Pelmar] Impressora padrão definida: Impressora");
  EXPECT_EQ(h.call("get_default_printer").reply, ok(saved));
  EXPECT_TRUE(std::filesystem::exists(h.dir.path() / "printer.json"));

  auto named = page_printer();
  named["product"] = "TM-T20";
  EXPECT_TRUE(h.call("set_default_printer", {{"printer", named}}).reply->ok);
  // With a product set, the log line names the product.
  EXPECT_EQ(console.texts().back(), "[Pelmar] Impressora padrão definida: TM-T20");

  EXPECT_EQ(h.call("clear_default_printer").reply, ok("null"));
  EXPECT_EQ(h.call("get_default_printer").reply, ok("null"));
  // Clearing the printer removes printer.json.
  EXPECT_FALSE(std::filesystem::exists(h.dir.path() / "printer.json"));
}

TEST(SyncCommands, InvalidPrinterIsNotSaved) {
  CommandHarness h;
  ConsoleCapture console;
  auto wide = page_printer();
  wide["paper_width_mm"] = 100;
  PrinterDevice device;
  device.print_mode = "escpos";
  device.paper_width_mm = 100;
  // The expected text comes from validate_printer_config itself, so the test follows that
  // function's wording.
  auto expected = validate_printer_config(device);
  ASSERT_FALSE(expected);
  EXPECT_EQ(h.call("set_default_printer", {{"printer", wide}}).reply, err(expected.error()));
  // A refused printer logs nothing and saves nothing.
  EXPECT_TRUE(console.lines().empty());
  EXPECT_EQ(h.call("get_default_printer").reply, ok("null"));

  // A plain string where an object is expected fails at argument parsing.
  auto not_a_printer = h.call("set_default_printer", {{"printer", "EPSON"}}).reply;
  ASSERT_TRUE(not_a_printer);
  EXPECT_FALSE(not_a_printer->ok);
  EXPECT_TRUE(not_a_printer->text.starts_with("invalid args `printer` for command `set_default_printer`: "));
}

TEST(SyncCommands, DamagedSettingsAnswerNullAndRefuseChanges) {
  CommandHarness h;
  // With damaged settings, reading answers null as if no printer were set, while clearing answers
  // an error.
  h.ctx->settings->state().printer.mark_damaged();
  EXPECT_EQ(h.call("get_default_printer").reply, ok("null"));
  EXPECT_EQ(h.call("clear_default_printer").reply, err("Erro ao acessar configuração da impressora"));
}

}  // namespace
}  // namespace pelmar
