#include "fake_service/fake_service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace pelmar::fake {
namespace {

using nlohmann::json;

Seed test_seed() {
  Seed seed;
  seed.accounts.push_back({"loja@pelmar.example", "pelmar123",
                           {{"id", "user-1"}, {"name", "Ana Sousa"}, {"email", "loja@pelmar.example"}},
                           {}});
  seed.accounts.push_back({"filial@pelmar.example", "segredo",
                           {{"id", "user-2"}, {"name", "Caio"}, {"email", "filial@pelmar.example"}},
                           {"store-b"}});
  seed.stores.push_back({"store-a", "tenant-1", "Loja Centro"});
  seed.stores.push_back({"store-b", "tenant-1", "Loja Jardins"});
  return seed;
}

struct Reply {
  int status = 0;
  json body;
};

class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.start()); }

  Reply call(const std::string& method, const std::string& path, const std::string& token = {},
             const std::string& body = {}) {
    httplib::Client client("127.0.0.1", service.port());
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    httplib::Result res = method == "GET" ? client.Get(path, headers)
                                          : client.Post(path, headers, body, "application/json");
    if (!res) {
      ADD_FAILURE() << "no answer to " << method << " " << path;
      return {};
    }
    Reply r{res->status, nullptr};
    if (!res->body.empty()) r.body = json::parse(res->body, nullptr, false);
    return r;
  }

  std::string sign_in() {
    Reply r = call("POST", "/api/v1/print-agent/login", {},
                   R"({"email":"loja@pelmar.example","password":"pelmar123"})");
    EXPECT_EQ(r.status, 200);
    return r.body["token"]["value"].get<std::string>();
  }

  std::string register_to(const std::string& store) {
    Reply r = call("POST", "/print-agent/register", sign_in(),
                   json{{"storeId", store}, {"name", "Caixa"}, {"deviceName", nullptr}, {"os", "linux"},
                        {"appVersion", "0.1.0"}}
                       .dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body["token"]["value"].get<std::string>();
  }

  std::vector<std::string> listed_ids(const std::string& agent_token) {
    Reply r = call("GET", "/api/v1/jobs", agent_token);
    EXPECT_EQ(r.status, 200);
    std::vector<std::string> ids;
    for (const auto& j : r.body["data"]) ids.push_back(j["id"].get<std::string>());
    return ids;
  }

  FakeService service{test_seed()};
};

TEST_F(FakeServiceTest, SignInAnswersSeededAccountsOnly) {
  Reply ok = call("POST", "/api/v1/print-agent/login", {}, R"({"email":"loja@pelmar.example","password":"pelmar123"})");
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body["token"]["type"], "bearer");
  EXPECT_FALSE(ok.body["token"]["value"].get<std::string>().empty());
  EXPECT_EQ(ok.body["user"], (json{{"id", "user-1"}, {"name", "Ana Sousa"}, {"email", "loja@pelmar.example"}}));

  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"email":"loja@pelmar.example","password":"errada"})", 401},
      {R"({"email":"LOJA@pelmar.example","password":"pelmar123"})", 401},
      {R"({"email":"ninguem@pelmar.example","password":"pelmar123"})", 401},
      {R"({"email":"loja@pelmar.example"})", 422},
      {"<html>", 422},
  };
  for (const auto& c : cases) EXPECT_EQ(call("POST", "/api/v1/print-agent/login", {}, c.body).status, c.status) << c.body;
}

TEST_F(FakeServiceTest, StoresNeedAValidUserToken) {
  EXPECT_EQ(call("GET", "/print-agent/stores").status, 401);
  EXPECT_EQ(call("GET", "/print-agent/stores", "usr_invented").status, 401);
  // An agent token is not a user token.
  EXPECT_EQ(call("GET", "/print-agent/stores", register_to("store-a")).status, 401);

  Reply r = call("GET", "/print-agent/stores", sign_in());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (json{{"data",
                           {{{"id", "store-a"}, {"tenantId", "tenant-1"}, {"name", "Loja Centro"}},
                            {{"id", "store-b"}, {"tenantId", "tenant-1"}, {"name", "Loja Jardins"}}}}}));

  // An account limited to some stores sees and registers only those.
  Reply other = call("POST", "/api/v1/print-agent/login", {}, R"({"email":"filial@pelmar.example","password":"segredo"})");
  std::string token = other.body["token"]["value"];
  Reply limited = call("GET", "/print-agent/stores", token);
  ASSERT_EQ(limited.body["data"].size(), 1u);
  EXPECT_EQ(limited.body["data"][0]["id"], "store-b");
  EXPECT_EQ(call("POST", "/print-agent/register", token, R"({"storeId":"store-a","name":"X"})").status, 422);
}

TEST_F(FakeServiceTest, RegistrationIssuesATokenBoundToItsStore) {
  EXPECT_EQ(call("POST", "/print-agent/register", {}, R"({"storeId":"store-a","name":"Caixa"})").status, 401);
  EXPECT_EQ(call("POST", "/print-agent/register", sign_in(), R"({"storeId":"store-x","name":"Caixa"})").status, 422);

  Reply r = call("POST", "/print-agent/register", sign_in(),
                 R"({"storeId":"store-b","name":"Caixa 2","deviceName":"PDV-02","os":null,"appVersion":"1.0"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["token"]["type"], "bearer");
  EXPECT_EQ(r.body["agent"]["name"], "Caixa 2");
  EXPECT_EQ(r.body["agent"]["store"], (json{{"id", "store-b"}, {"tenantId", "tenant-1"}, {"name", "Loja Jardins"}}));
  const std::string token_b = r.body["token"]["value"];
  const std::string token_a = register_to("store-a");
  const std::string token_a2 = register_to("store-a");
  EXPECT_NE(token_a, token_a2);
  EXPECT_NE(token_a, token_b);

  ASSERT_TRUE(service.queue_job({{"id", "job-a"}, {"storeId", "store-a"}, {"tenantId", "tenant-1"}}));
  ASSERT_TRUE(service.queue_job({{"id", "job-b"}, {"storeId", "store-b"}, {"tenantId", "tenant-1"}}));
  EXPECT_EQ(listed_ids(token_a), std::vector<std::string>{"job-a"});
  EXPECT_EQ(listed_ids(token_a2), std::vector<std::string>{"job-a"});
  EXPECT_EQ(listed_ids(token_b), std::vector<std::string>{"job-b"});
  EXPECT_EQ(call("GET", "/api/v1/jobs", "agt_invented").status, 401);
  EXPECT_EQ(call("GET", "/api/v1/jobs").status, 401);

  auto agents = service.agents();
  ASSERT_EQ(agents.size(), 3u);
  EXPECT_EQ(agents[0].device_name, "PDV-02");
  EXPECT_EQ(agents[0].os, std::nullopt);
}

TEST_F(FakeServiceTest, JobIsListedUntilClaimedAndClaimedOnlyOnce) {
  const std::string first = register_to("store-a");
  const std::string second = register_to("store-a");
  const std::string elsewhere = register_to("store-b");
  ASSERT_TRUE(service.queue_job({{"id", "job-1"}, {"storeId", "store-a"}, {"tenantId", "tenant-1"}}));
  ASSERT_TRUE(service.queue_job({{"id", "job-2"}, {"storeId", "store-a"}, {"tenantId", "tenant-1"}}));
  EXPECT_EQ(listed_ids(first), (std::vector<std::string>{"job-1", "job-2"}));

  EXPECT_EQ(call("POST", "/api/v1/jobs/job-1/printing", elsewhere).status, 403);
  EXPECT_EQ(call("POST", "/api/v1/jobs/job-1/printing", first).status, 200);
  EXPECT_EQ(listed_ids(second), std::vector<std::string>{"job-2"});
  EXPECT_EQ(call("POST", "/api/v1/jobs/job-1/printing", second).status, 409);
  EXPECT_EQ(call("POST", "/api/v1/jobs/job-1/printing", first).status, 409);
  EXPECT_EQ(call("POST", "/api/v1/jobs/nope/printing", first).status, 404);
  EXPECT_EQ(call("POST", "/api/v1/jobs/job-2/printing", "agt_invented").status, 401);
  EXPECT_EQ(service.job_state("job-1"), "printing");
  EXPECT_EQ(service.job_state("job-2"), "pending");

  auto events = service.events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1].action, "printing");
  EXPECT_EQ(events[1].job_id, "job-1");
  EXPECT_EQ(events[1].agent_token, first);
  EXPECT_EQ(events[1].status, 200);
  EXPECT_EQ(events[2].agent_token, second);
  EXPECT_EQ(events[2].status, 409);
  EXPECT_EQ(events[5].agent_id, std::nullopt);
  EXPECT_EQ(events[5].status, 401);
}

TEST_F(FakeServiceTest, ConfirmationAndFailureCloseTheClaimAndAreRecorded) {
  const std::string token = register_to("store-a");
  const std::string other = register_to("store-a");
  for (const char* id : {"job-ok", "job-bad", "job-free"}) {
    ASSERT_TRUE(service.queue_job({{"id", id}, {"storeId", "store-a"}, {"tenantId", "tenant-1"}}));
  }
  ASSERT_EQ(call("POST", "/api/v1/jobs/job-ok/printing", token).status, 200);
  ASSERT_EQ(call("POST", "/api/v1/jobs/job-bad/printing", token).status, 200);

  EXPECT_EQ(call("POST", "/api/v1/jobs/job-ok/printed", other).status, 409);  // not its claim
  EXPECT_EQ(call("POST", "/api/v1/jobs/job-free/printed", token).status, 409);  // never claimed
  EXPECT_EQ(call("POST", "/api/v1/jobs/job-ok/printed", token).status, 200);
  EXPECT_EQ(call("POST", "/api/v1/jobs/job-ok/printed", token).status, 409);  // already closed

  EXPECT_EQ(call("POST", "/api/v1/jobs/job-bad/failed", token, "{}").status, 422);
  EXPECT_EQ(call("POST", "/api/v1/jobs/job-bad/failed", token, R"({"message":"Impressora sem papel – bobina"})").status,
            200);

  EXPECT_EQ(service.job_state("job-ok"), "printed");
  EXPECT_EQ(service.job_state("job-bad"), "failed");
  EXPECT_EQ(service.job_state("job-free"), "pending");
  auto events = service.events();
  ASSERT_FALSE(events.empty());
  const JobEvent& last = events.back();
  EXPECT_EQ(last.action, "failed");
  EXPECT_EQ(last.job_id, "job-bad");
  EXPECT_EQ(last.message, "Impressora sem papel – bobina");
  EXPECT_EQ(last.agent_token, token);
  EXPECT_EQ(last.status, 200);
}

TEST_F(FakeServiceTest, ForcedAnswerReplacesTheNextRequestsOnItsPathOnly) {
  const std::string token = register_to("store-a");
  service.force({"GET", "/api/v1/jobs", 500, R"({"boom":true})", "application/json", {}, 2});
  EXPECT_EQ(call("POST", "/api/v1/jobs", token).status, 405);  // other method: not forced
  Reply first = call("GET", "/api/v1/jobs", token);
  EXPECT_EQ(first.status, 500);
  EXPECT_EQ(first.body, json({{"boom", true}}));
  EXPECT_EQ(call("GET", "/api/v1/jobs", token).status, 500);
  EXPECT_EQ(call("GET", "/api/v1/jobs", token).status, 200);

  // Through the control surface, with headers, and for a job id sent percent-encoded.
  ASSERT_TRUE(service.queue_job({{"id", "a/b?c"}, {"storeId", "store-a"}, {"tenantId", "tenant-1"}}));
  Reply set = call("POST", "/__control/force", {},
                   R"({"path":"/api/v1/jobs/a%2Fb%3Fc/printing","status":302,"headers":{"Location":"/x"}})");
  ASSERT_EQ(set.status, 204);
  httplib::Client client("127.0.0.1", service.port());
  auto res = client.Post("/api/v1/jobs/a%2Fb%3Fc/printing", {{"Authorization", "Bearer " + token}}, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/x");
  EXPECT_EQ(call("POST", "/api/v1/jobs/a%2Fb%3Fc/printing", token).status, 200);
  EXPECT_EQ(service.job_state("a/b?c"), "printing");

  EXPECT_EQ(call("POST", "/__control/force", {}, R"({"path":"/x","status":42})").status, 422);
  EXPECT_EQ(call("POST", "/__control/force", {}, R"({"path":"/x","status":500,"drop":1})").status, 422);
}

TEST_F(FakeServiceTest, DroppedAnswerClosesTheConnectionAfterItsHeaders) {
  const std::string token = register_to("store-a");
  ASSERT_EQ(call("POST", "/__control/force", {}, R"({"path":"/api/v1/jobs","status":200,"drop":true})").status, 204);
  httplib::Client client("127.0.0.1", service.port());
  auto dropped = client.Get("/api/v1/jobs", {{"Authorization", "Bearer " + token}});
  EXPECT_FALSE(dropped);
  EXPECT_EQ(call("GET", "/api/v1/jobs", token).status, 200);  // only the next one was dropped
}

TEST_F(FakeServiceTest, ShortFormBecomesARealisticOrder) {
  Reply queued = call("POST", "/__control/jobs", {},
                      R"({"storeId":"store-a","tenantId":"tenant-1","code":"777","order":{"serviceFee":"1.50"}})");
  ASSERT_EQ(queued.status, 201) << queued.body;
  const std::string id = queued.body["id"];
  EXPECT_EQ(call("POST", "/__control/jobs", {}, R"({"tenantId":"tenant-1"})").status, 422);

  Reply list = call("GET", "/api/v1/jobs", register_to("store-a"));
  ASSERT_EQ(list.body["data"].size(), 1u);
  const json& job = list.body["data"][0];
  EXPECT_EQ(job["id"], id);
  EXPECT_EQ(job["status"], "pending");
  EXPECT_EQ(job["tenantId"], "tenant-1");
  const json& order = job["payload"];
  EXPECT_EQ(order["code"], "777");
  EXPECT_EQ(order["storeId"], "store-a");
  EXPECT_EQ(order["serviceFee"], "1.50");
  EXPECT_TRUE(order["customerAddress"].is_object());
  ASSERT_GE(order["items"].size(), 2u);
  ASSERT_FALSE(order["payments"].empty());
  double items_total = 0;
  bool has_modifier = false;
  for (const auto& item : order["items"]) {
    double mods = 0;
    for (const auto& m : item["modifiers"]) mods += m["total"].get<double>();
    has_modifier = has_modifier || !item["modifiers"].empty();
    EXPECT_NEAR(item["modifiersTotal"].get<double>(), mods, 0.001);
    EXPECT_NEAR(item["total"].get<double>(), (item["unitPrice"].get<double>() + mods) * item["quantity"].get<int>(),
                0.001);
    items_total += item["total"].get<double>();
  }
  EXPECT_TRUE(has_modifier);
  EXPECT_NEAR(order["subtotal"].get<double>(), items_total, 0.001);
  double paid = 0;
  for (const auto& p : order["payments"]) paid += p["amount"].get<double>();
  EXPECT_NEAR(paid, order["total"].get<double>(), 0.001);

  // The control surface reports the same state as the C++ one, and reset empties it.
  ASSERT_EQ(call("GET", "/__control/events").body["data"].size(), 0u);
  ASSERT_EQ(call("GET", "/__control/agents").body["data"].size(), 1u);
  ASSERT_EQ(call("POST", "/__control/reset").status, 204);
  EXPECT_EQ(call("GET", "/__control/jobs").body["data"], json::array());
  EXPECT_TRUE(service.agents().empty());
}

TEST(FakeServiceSeed, DemoSeedLoadsAndBadSeedsAreRefused) {
  auto demo = load_seed_file(PELMAR_DEMO_SEED);
  ASSERT_TRUE(demo) << demo.error();
  EXPECT_EQ(demo->accounts.size(), 1u);
  EXPECT_EQ(demo->stores.size(), 2u);
  EXPECT_GE(demo->jobs.size(), 3u);

  const char* bad[] = {
      "",
      "[]",
      R"({"accounts":[{"email":"a@b","user":{"id":"1","name":"n","email":"a@b"}}]})",
      R"({"stores":[{"id":"s","name":"n"}]})",
      R"({"jobs":[{"id":"j","storeId":"s","tenantId":"t"},{"id":"j","storeId":"s","tenantId":"t"}]})",
      R"({"jobs":[{"storeId":"s","payload":{}, "id": 5}]})",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_seed(text)) << text;
}

// The program prints its address, serves, and ends cleanly on SIGTERM.
TEST(FakeServiceProgram, ServesTheSeedUntilSigterm) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(PELMAR_FAKE_SERVICE_EXE, PELMAR_FAKE_SERVICE_EXE, "--port", "0", "--seed", PELMAR_DEMO_SEED,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char buf[256] = {};
  ASSERT_NE(fgets(buf, sizeof buf, lines), nullptr);
  std::string line = buf;
  const std::string prefix = "listening on http://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  int port = std::stoi(line.substr(prefix.size()));

  httplib::Client client("127.0.0.1", port);
  auto res = client.Post("/api/v1/print-agent/login", R"({"email":"loja@pelmar.example","password":"pelmar123"})",
                         "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Nothing else on standard output: no token or request line.
  EXPECT_EQ(fgets(buf, sizeof buf, lines), nullptr);
  fclose(lines);
}

}  // namespace
}  // namespace pelmar::fake
