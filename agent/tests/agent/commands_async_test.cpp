/*
 * Runs the commands that talk to the API against a fake service seeded with one account and two
 * stores. SetUp points the harness at the service's base URL. Tests log in through the login
 * helper, then compare the replies, the stored session snapshot, and the requests and agents the
 * service recorded. A forced answer makes the service reply to a given method and path with a
 * chosen HTTP status. The printer tests use a scripted spooler, and the second half of the test
 * print needs a real print server whose output lands in a capture directory.
 */
#include <gtest/gtest.h>

#include "support/cups_queues.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "agent/commands.hpp"
#include "api/printer_device.hpp"
#include "core/console.hpp"
#include "fake_service/fake_service.hpp"
#include "printer/listing.hpp"
#include "printer/receipts.hpp"
#include "support/command_harness.hpp"
#include "support/fake_worker_env.hpp"
#include "test_services.hpp"
#include "printer/support/fake_spooler.hpp"

namespace pelmar {
namespace {

using namespace pelmar::testing;
using nlohmann::json;

// The reply text expected when the service answers 401, whether to a wrong password or to a forced
// answer.
const char* const kUnauthorized = "Sua sessão expirou ou os dados de acesso são inválidos. Entre novamente.";

// Builds a forced answer: the fake service will reply to `method` on `path` with `status`.
fake::ForcedAnswer forced(std::string method, std::string path, int status) {
  fake::ForcedAnswer a;
  a.method = std::move(method);
  a.path = std::move(path);
  a.status = status;
  return a;
}

class AsyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Seed seed;
    seed.accounts.push_back({"ana@example.com", "s3nha", {{"id", "u1"}, {"name", "Ana"}, {"email", "ana@example.com"}}, {}});
    // s2 is seeded before s1, so the listing test shows that the service's order is kept, not
    // sorted.
    seed.stores.push_back({"s2", "t1", "Loja Praia"});
    seed.stores.push_back({"s1", "t1", "Loja Centro"});
    service = std::make_unique<fake::FakeService>(std::move(seed));
    ASSERT_TRUE(service->start());
    // Every command of the harness now talks to the fake service.
    h.ctx->api_base_url = service->base_url();
  }
  // nullopt while no session is held.
  std::optional<InternalSession> session() { return session_snapshot(*h.ctx->session); }
  CommandReply login(const std::string& email = "ana@example.com", const std::string& password = "s3nha") {
    // The reply is dereferenced, so login is expected to always answer.
    return *h.call("login", {{"email", email}, {"password", password}}).reply;
  }

  CommandHarness h;
  std::unique_ptr<fake::FakeService> service;
};

TEST_F(AsyncCommands, LoginStoresANewSessionAndAnswersTheSummary) {
  // Starts from a registered session to show that login replaces it instead of merging into it.
  h.ctx->session->state().session.with([](auto& s) { s = registered_session(); });
  EXPECT_EQ(login(), ok(R"({"authenticated":true,"registered":false,"user":{"id":"u1","name":"Ana",)"
                        R"("email":"ana@example.com"},"tenant_id":null,"store_id":null,"agent_id":null,)"
                        R"("store_name":null})"));
  auto s = session();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->user_token.empty());
  EXPECT_FALSE(s->agent_token);  // the earlier registration is gone
  EXPECT_FALSE(s->store_id);
  EXPECT_TRUE(std::filesystem::exists(h.dir.path() / "session.json"));
}

TEST_F(AsyncCommands, RefusedLoginLeavesTheSessionAlone) {
  h.ctx->session->state().session.with([](auto& s) { s = registered_session(); });
  EXPECT_EQ(login("ana@example.com", "errada"), err(kUnauthorized));
  // The earlier session is kept whole, registration included.
  EXPECT_EQ(session(), registered_session());
}

TEST_F(AsyncCommands, WithoutSessionNothingIsSent) {
  EXPECT_EQ(h.call("list_stores").reply, err("Usuário não autenticado"));
  EXPECT_EQ(h.call("register_agent", {{"storeId", "s1"}, {"name", "Caixa"}}).reply, err("Usuário não autenticado"));
  // The session check happens before any request goes out.
  EXPECT_TRUE(service->requests().empty());
}

// The reply lists the stores in the order the service seeded them.
TEST_F(AsyncCommands, ListStoresInTheServiceOrder) {
  ASSERT_TRUE(login().ok);
  EXPECT_EQ(h.call("list_stores").reply, ok(R"([{"id":"s2","tenantId":"t1","name":"Loja Praia"},)"
                                            R"({"id":"s1","tenantId":"t1","name":"Loja Centro"}])"));
}

TEST_F(AsyncCommands, RegisterStoresTheAgentOfTheReply) {
  ASSERT_TRUE(login().ok);
  const auto user_token = session()->user_token;
  auto reply = h.call("register_agent", {{"storeId", "s1"}, {"name", "Caixa"}}).reply;
  // On failure, the reply text is printed so the refusal is visible.
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->text : "no answer");
  auto s = session();
  ASSERT_TRUE(s && s->agent_token && s->agent_id);
  EXPECT_EQ(s->store_id, "s1");
  EXPECT_EQ(s->tenant_id, "t1");
  EXPECT_EQ(s->store_name, "Loja Centro");
  EXPECT_EQ(s->user_token, user_token);
  // The reply is exactly the summary that get_session would give for the stored session.
  EXPECT_EQ(reply->text, write_session_summary(summarize_session(*h.ctx->session)));
  EXPECT_NE(reply->text.find(R"("registered":true)"), std::string::npos);
  ASSERT_EQ(service->agents().size(), 1u);
  // Without a deviceName argument, the agent is registered with no device name.
  EXPECT_EQ(service->agents()[0].device_name, std::nullopt);
  EXPECT_EQ(service->agents()[0].token, *s->agent_token);

  // Registering again replaces the agent and its store; the user stays.
  auto again = h.call("register_agent", {{"storeId", "s2"}, {"name", "Caixa 2"}, {"deviceName", "PC-01"},
                                         {"os", "windows"}, {"appVersion", "0.1.0"}})
                   .reply;
  ASSERT_TRUE(again && again->ok);
  auto s2 = session();
  EXPECT_EQ(s2->store_id, "s2");
  EXPECT_NE(s2->agent_token, s->agent_token);
  // The user is kept across the second registration, while the agent token changes.
  EXPECT_EQ(s2->user, s->user);
  EXPECT_EQ(service->agents().back().device_name, "PC-01");
}

TEST_F(AsyncCommands, ServiceFailureTextsReachThePage) {
  ASSERT_TRUE(login().ok);
  // A forced 401 on the stores route gives the same text as a refused login.
  service->force(forced("GET", "/print-agent/stores", 401));
  EXPECT_EQ(h.call("list_stores").reply, err(kUnauthorized));
  auto before = session();
  // A 500 gets a generic retry text, and the session stays as it was before the call.
  service->force(forced("POST", "/print-agent/register", 500));
  EXPECT_EQ(h.call("register_agent", {{"storeId", "s1"}, {"name", "Caixa"}}).reply,
            err("Não foi possível concluir a operação na API. Tente novamente."));
  EXPECT_EQ(session(), before);
}

// Listed through a scripted spooler: the queues of the shared print server
// change while other tests run.
TEST_F(AsyncCommands, ListPrintersAnswersTheInstalledPrinters) {
  FakeSpooler spooler;
  // The blank name "  " is dropped, and the other three come back as balcão, Cozinha, ReceiptRaw,
  // an order that ignores case.
  spooler.printers = {u"ReceiptRaw", u"balcão", u"  ", u"Cozinha"};
  h.ctx->platform.spooler = &spooler;
  auto reply = h.call("list_printers").reply;
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->text : "no answer");
  std::vector<std::string> names;
  for (const auto& printer : json::parse(reply->text)) {
    names.push_back(printer.at("system_name"));
    EXPECT_EQ(printer.at("connection_type"), "windows_spooler");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"balcão", "Cozinha", "ReceiptRaw"}));

  // Printers added between the size query and the listing: the failure reaches the page.
  spooler.needed_override = 8;
  EXPECT_EQ(h.call("list_printers").reply, err("Erro ao listar impressoras do CUPS: 0x8007007A"));
}

TEST_F(AsyncCommands, TestPrintOnThePagePrinter) {
  // An escpos printer with 100 mm paper is refused. The expected text comes from calling
  // print_test_receipt directly with the same device.
  json wide = {{"system_name", "ReceiptRaw"}, {"print_mode", "escpos"}, {"paper_width_mm", 100}};
  PrinterDevice device;
  device.system_name = "ReceiptRaw";
  device.print_mode = "escpos";
  device.paper_width_mm = 100;
  auto refused = print_test_receipt(device, *h.ctx->platform.spooler, *h.ctx->platform.gdi, h.ctx->platform.names);
  ASSERT_FALSE(refused);
  EXPECT_EQ(h.call("test_printer", {{"printer", wide}}).reply, err(refused.error()));

  // Everything below needs a real print server.
  PELMAR_NEEDS(print_server);
  TestQueue own("TestPrint");  // other tests print at the same time
  ASSERT_TRUE(own.ok());
  const std::filesystem::path out_dir = cups_capture_dir();
  // Counts the captured files whose names start with this queue's name followed by a dash.
  auto landed = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(out_dir))
      n += e.path().filename().string().starts_with(own.name() + "-");
    return n;
  };
  wide["system_name"] = own.name();
  // 58 mm paper is accepted, so this call must actually print.
  wide["paper_width_mm"] = 58;
  auto reply = h.call("test_printer", {{"printer", wide}}).reply;
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->ok) << reply->text;
  EXPECT_TRUE(json::parse(reply->text).is_string());
  // Polls up to 100 times, 50 ms apart, about 5 seconds in all, until the printed job appears.
  for (int i = 0; i < 100 && landed() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Exactly one job lands for the one test print.
  EXPECT_EQ(landed(), 1);
}

}  // namespace
}  // namespace pelmar
