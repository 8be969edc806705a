/*
 * Tests of the fake print-agent service, driven over real HTTP on the loopback address.
 * FakeServiceTest builds a FakeService from test_seed and starts it before each test. Its call
 * helper sends one request per fresh client, and sign_in and register_to chain on it to get a user
 * token and then an agent token bound to a store. The FakeServiceState, FakeServiceSeed and
 * FakeServiceProgram tests build their own services, state files, seeds or child process. They
 * check persistence across restarts, seed parsing and the standalone program's start-up line and
 * SIGTERM exit.
 */
#include "fake_service/fake_service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.hpp"

namespace pelmar::fake {
namespace {

using nlohmann::json;

// Two accounts on two stores of one tenant, and no jobs. The first account's store list is empty
// and it sees both stores; the second is limited to store-b, as StoresNeedAValidUserToken checks.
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

// One answer: status 0 and a null body when the service did not answer at all.
struct Reply {
  int status = 0;
  json body;
};

class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.start()); }

  // Any method other than "GET" is sent as a POST with a JSON content type, so call cannot issue
  // PUT, DELETE or OPTIONS. Those go through httplib::Request directly, as the control-surface
  // test does.
  Reply call(const std::string& method, const std::string& path, const std::string& token = {},
             const std::string& body = {}) {
    httplib::Client client("127.0.0.1", service.port());
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    httplib::Result res = method == "GET" ? client.Get(path, headers)
                                          : client.Post(path, headers, body, "application/json");
    // A non-fatal failure, so the test goes on and sees status 0 in its own expectations.
    if (!res) {
      ADD_FAILURE() << "no answer to " << method << " " << path;
      return {};
    }
    Reply r{res->status, nullptr};
    // With exceptions off, a body that is not JSON gives a discarded value rather than throwing.
    // An empty body leaves the null set just above.
    if (!res->body.empty()) r.body = json::parse(res->body, nullptr, false);
    return r;
  }

  // Signs in the first seeded account and returns the user token. If the login fails, the EXPECT
  // reports it before the token lookup runs.
  std::string sign_in() {
    Reply r = call("POST", "/api/v1/print-agent/login", {},
                   R"({"email":"loja@pelmar.example","password":"pelmar123"})");
    EXPECT_EQ(r.status, 200);
    return r.body["token"]["value"].get<std::string>();
  }

  // Each call signs in again and registers a new agent with a null deviceName. It returns that
  // agent's bearer token, which later calls use for the job routes.
  std::string register_to(const std::string& store) {
    Reply r = call("POST", "/print-agent/register", sign_in(),
                   json{{"storeId", store}, {"name", "Caixa"}, {"deviceName", nullptr}, {"os", "linux"},
                        {"appVersion", "0.1.0"}}
                       .dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body["token"]["value"].get<std::string>();
  }

  // Ids in the order the service lists them, which the claim tests compare as whole vectors.
  std::vector<std::string> listed_ids(const std::string& agent_token) {
    Reply r = call("GET", "/api/v1/jobs", agent_token);
    EXPECT_EQ(r.status, 200);
    std::vector<std::string> ids;
    for (const auto& j : r.body["data"]) ids.push_back(j["id"].get<std::string>());
    return ids;
  }

  // Constructed anew for each test, so no state carries from one test to the next. SetUp starts it
  // before the test body runs.
  FakeService service{test_seed()};
};

// Email matching is case-sensitive: "LOJA@" gets 401 like a wrong password. A missing password or
// a body that is not JSON gets 422 instead.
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
  // The request body is streamed with the failure, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(call("POST", "/api/v1/print-agent/login", {}, c.body).status, c.status) << c.body;
}

// No token, an invented token and a valid agent token are all refused with 401. Only a user token
// from a sign-in lists the stores.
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
  // The second account's user token, limited to store-b by test_seed.
  std::string token = other.body["token"]["value"];
  Reply limited = call("GET", "/print-agent/stores", token);
  ASSERT_EQ(limited.body["data"].size(), 1u);
  EXPECT_EQ(limited.body["data"][0]["id"], "store-b");
  // Registering to a real store outside the account's list gives 422, the same status as an
  // unknown store at the top of the next test.
  EXPECT_EQ(call("POST", "/print-agent/register", token, R"({"storeId":"store-a","name":"X"})").status, 422);
}

// Each registration issues a distinct token, even twice to one store. A token lists only the jobs
// of its own store.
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

  // queue_job answers something testable as true, whose error() is read in the state test when it
  // fails.
  ASSERT_TRUE(service.queue_job({{"id", "job-a"}, {"storeId", "store-a"}, {"tenantId", "tenant-1"}}));
  ASSERT_TRUE(service.queue_job({{"id", "job-b"}, {"storeId", "store-b"}, {"tenantId", "tenant-1"}}));
  EXPECT_EQ(listed_ids(token_a), std::vector<std::string>{"job-a"});
  EXPECT_EQ(listed_ids(token_a2), std::vector<std::string>{"job-a"});
  EXPECT_EQ(listed_ids(token_b), std::vector<std::string>{"job-b"});
  EXPECT_EQ(call("GET", "/api/v1/jobs", "agt_invented").status, 401);
  EXPECT_EQ(call("GET", "/api/v1/jobs").status, 401);

  // Agents in registration order. The store-b agent from the explicit registration comes first,
  // and the two register_to calls make three in all. A null "os" reads back as nullopt.
  auto agents = service.agents();
  ASSERT_EQ(agents.size(), 3u);
  EXPECT_EQ(agents[0].device_name, "PDV-02");
  EXPECT_EQ(agents[0].os, std::nullopt);
}

// A job leaves the listing once claimed. Every later claim of it fails: 409 for another agent or a
// repeat, 403 for an agent of another store, 404 for an unknown id, and 401 for an invented token.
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

  // Each claim attempt is recorded, refused ones included, but listings are not. The six events
  // are the six printing posts: index 0 is the 403, index 1 the accepted claim, and index 2 the
  // second agent's 409.
  auto events = service.events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1].action, "printing");
  EXPECT_EQ(events[1].job_id, "job-1");
  EXPECT_EQ(events[1].agent_token, first);
  EXPECT_EQ(events[1].status, 200);
  EXPECT_EQ(events[2].agent_token, second);
  EXPECT_EQ(events[2].status, 409);
  // The invented token matches no agent, so its event carries no agent id.
  EXPECT_EQ(events[5].agent_id, std::nullopt);
  EXPECT_EQ(events[5].status, 401);
}

// A job can be closed only by the agent holding its claim, and only once. printed and failed close
// it alike. A job that was never claimed stays pending.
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

  // A failure report needs a message: an empty object is refused with 422 and the claim stays open
  // for the next post.
  EXPECT_EQ(call("POST", "/api/v1/jobs/job-bad/failed", token, "{}").status, 422);
  EXPECT_EQ(call("POST", "/api/v1/jobs/job-bad/failed", token, R"({"message":"Impressora sem papel – bobina"})").status,
            200);

  EXPECT_EQ(service.job_state("job-ok"), "printed");
  EXPECT_EQ(service.job_state("job-bad"), "failed");
  EXPECT_EQ(service.job_state("job-free"), "pending");
  auto events = service.events();
  ASSERT_FALSE(events.empty());
  // The message, non-ASCII characters included, is recorded as sent, along with the reporting
  // agent's token and the answer's status.
  const JobEvent& last = events.back();
  EXPECT_EQ(last.action, "failed");
  EXPECT_EQ(last.job_id, "job-bad");
  EXPECT_EQ(last.message, "Impressora sem papel – bobina");
  EXPECT_EQ(last.agent_token, token);
  EXPECT_EQ(last.status, 200);
}

// A forced answer matches method and path both. The 2 matches the two forced 500s that follow
// before the real 200.
TEST_F(FakeServiceTest, ForcedAnswerReplacesTheNextRequestsOnItsPathOnly) {
  const std::string token = register_to("store-a");
  service.force({"GET", "/api/v1/jobs", 500, R"({"boom":true})", "application/json", {}, 2});
  // A POST to the same path gets the real 405 and does not use up either forced answer.
  EXPECT_EQ(call("POST", "/api/v1/jobs", token).status, 405);  // other method: not forced
  Reply first = call("GET", "/api/v1/jobs", token);
  EXPECT_EQ(first.status, 500);
  EXPECT_EQ(first.body, json({{"boom", true}}));
  EXPECT_EQ(call("GET", "/api/v1/jobs", token).status, 500);
  EXPECT_EQ(call("GET", "/api/v1/jobs", token).status, 200);

  // Through the control surface, with headers, and for a job id sent percent-encoded.
  ASSERT_TRUE(service.queue_job({{"id", "a/b?c"}, {"storeId", "store-a"}, {"tenantId", "tenant-1"}}));
  // Set through HTTP with no method named, the force still catches the POST that follows. It
  // matches on the percent-encoded path, and the answer carries the given Location header.
  Reply set = call("POST", "/__control/force", {},
                   R"({"path":"/api/v1/jobs/a%2Fb%3Fc/printing","status":302,"headers":{"Location":"/x"}})");
  ASSERT_EQ(set.status, 204);
  httplib::Client client("127.0.0.1", service.port());
  auto res = client.Post("/api/v1/jobs/a%2Fb%3Fc/printing", {{"Authorization", "Bearer " + token}}, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/x");
  // The forced 302 did not claim the job: this claim gets 200, not 409. The job is then stored
  // under its decoded id.
  EXPECT_EQ(call("POST", "/api/v1/jobs/a%2Fb%3Fc/printing", token).status, 200);
  EXPECT_EQ(service.job_state("a/b?c"), "printing");

  // A status outside what HTTP allows, or a non-boolean "drop", is refused with 422.
  EXPECT_EQ(call("POST", "/__control/force", {}, R"({"path":"/x","status":42})").status, 422);
  EXPECT_EQ(call("POST", "/__control/force", {}, R"({"path":"/x","status":500,"drop":1})").status, 422);
}

// With "drop", the client gets no usable answer at all (httplib returns an empty result). Only the
// next matching request is dropped.
TEST_F(FakeServiceTest, DroppedAnswerClosesTheConnectionAfterItsHeaders) {
  const std::string token = register_to("store-a");
  ASSERT_EQ(call("POST", "/__control/force", {}, R"({"path":"/api/v1/jobs","status":200,"drop":true})").status, 204);
  httplib::Client client("127.0.0.1", service.port());
  auto dropped = client.Get("/api/v1/jobs", {{"Authorization", "Bearer " + token}});
  EXPECT_FALSE(dropped);
  EXPECT_EQ(call("GET", "/api/v1/jobs", token).status, 200);  // only the next one was dropped
}

// The service's end of a connection from `client_port`, found among this
// process's descriptors (the service runs in-process); -1 when none.
int accepted_socket(int service_port, int client_port) {
  // Non-numeric entries are skipped. Descriptors that are not IPv4 sockets, or have no peer such
  // as the listening socket, fail the checks below and are passed over too.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 || local.sin_family != AF_INET ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
      continue;
    // The local port tells the service's own end from the test's client end, which has the same
    // two ports swapped.
    if (ntohs(local.sin_port) == service_port && ntohs(peer.sin_port) == client_port) return fd;
  }
  return -1;
}

// Without TCP_NODELAY an answer's body, written after its headers, waits for
// the client's delayed ACK: tens of milliseconds on every request.
TEST_F(FakeServiceTest, AnswersLeaveWithoutWaitingForTheClientsAck) {
  // A raw socket rather than httplib, so the test knows its local port and the connection stays
  // open while the service's end is looked up.
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(service.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // One answered request: the connection is accepted and kept open.
  const std::string request = "GET /api/v1/jobs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // No token, so the answer is a 401. Reading its status line shows the service has accepted the
  // connection and answered on it.
  ASSERT_EQ(send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char answer[64];
  const ssize_t got = recv(client, answer, sizeof answer, 0);
  ASSERT_GE(got, 12);
  EXPECT_EQ(std::string_view(answer, 12), "HTTP/1.1 401");

  sockaddr_in mine{};
  socklen_t mine_len = sizeof mine;
  ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mine_len), 0);
  // The service runs in-process, so its socket is among this process's descriptors and its options
  // can be read directly.
  const int accepted = accepted_socket(service.port(), ntohs(mine.sin_port));
  ASSERT_GE(accepted, 0) << "the service's end of the connection was not found";
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
  close(client);
}

// A short control post with a store, a tenant, a code and order overrides becomes a pending job.
// Its payload is a full order whose totals add up. A post without a storeId is refused with 422.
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
  // Each item's total must be (unitPrice + modifier totals) × quantity. For example, a unit price
  // of 10 with modifiers of 2, bought three times, must total 36. The subtotal is the sum of these
  // totals.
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
  // Payments must sum to the order total within a thousandth.
  for (const auto& p : order["payments"]) paid += p["amount"].get<double>();
  EXPECT_NEAR(paid, order["total"].get<double>(), 0.001);

  // The control surface reports the same state as the C++ one, and reset empties it.
  ASSERT_EQ(call("GET", "/__control/events").body["data"].size(), 0u);
  ASSERT_EQ(call("GET", "/__control/agents").body["data"].size(), 1u);
  // Reset empties both the job list and the agents, as both the HTTP and the C++ views show.
  ASSERT_EQ(call("POST", "/__control/reset").status, 204);
  EXPECT_EQ(call("GET", "/__control/jobs").body["data"], json::array());
  EXPECT_TRUE(service.agents().empty());
}

// A web page in the operator's browser can send simple requests to the demo
// service; the control surface answers only what such a page cannot send.
TEST_F(FakeServiceTest, ControlSurfaceRefusesWhatABrowserPageCanSend) {
  const std::string job = R"({"storeId":"store-a","tenantId":"tenant-1"})";
  const std::string host = "127.0.0.1:" + std::to_string(service.port());
  struct Case {
    const char* path;
    std::string content_type;  // empty: no Content-Type header
    std::string body;
    std::string host;
    int status;
  } cases[] = {
      {"/__control/jobs", "application/json", job, host, 201},
      {"/__control/jobs", "Application/JSON; charset=utf-8", job, "localhost:" + std::to_string(service.port()), 201},
      {"/__control/jobs", "text/plain", job, host, 415},
      {"/__control/jobs", "text/plain;charset=UTF-8", job, host, 415},
      {"/__control/jobs", "application/x-www-form-urlencoded", job, host, 415},
      {"/__control/jobs", "", job, host, 415},
      {"/__control/jobs", "application/jsonx", job, host, 415},
      {"/__control/reset", "", "", host, 415},
      {"/__control/force", "text/plain", R"({"path":"/x","status":500})", host, 415},
      // A name that resolves to this machine (DNS rebinding) is not this machine.
      {"/__control/jobs", "application/json", job, "evil.example:" + std::to_string(service.port()), 403},
      {"/__control/reset", "application/json", "", "evil.example:" + std::to_string(service.port()), 403},
  };
  // A fresh client per case; the explicit Host header overrides the one httplib would send.
  for (const auto& c : cases) {
    httplib::Client client("127.0.0.1", service.port());
    httplib::Headers headers{{"Origin", "https://evil.example"}};
    if (!c.host.empty()) headers.emplace("Host", c.host);
    httplib::Request req;
    req.method = "POST";
    req.path = c.path;
    req.headers = headers;
    req.body = c.body;
    if (!c.content_type.empty()) req.set_header("Content-Type", c.content_type);
    auto res = client.send(req);
    ASSERT_TRUE(res) << c.path << " " << c.content_type;
    EXPECT_EQ(res->status, c.status) << c.path << " [" << c.content_type << "] host " << c.host;
    // No answer, accepted or refused, may grant the foreign origin access.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.path;
  }
  // Only the two accepted posts queued anything, and nothing was reset.
  EXPECT_EQ(call("GET", "/__control/jobs").body["data"].size(), 2u);

  // The preflight that a JSON post from another origin needs is refused, without CORS headers.
  httplib::Client client("127.0.0.1", service.port());
  // A preflight as a browser would send it before a cross-origin JSON post. It must be refused
  // with no Access-Control header at all.
  httplib::Request pre;
  pre.method = "OPTIONS";
  pre.path = "/__control/jobs";
  pre.headers = {{"Origin", "https://evil.example"},
                 {"Access-Control-Request-Method", "POST"},
                 {"Access-Control-Request-Headers", "content-type"}};
  auto res = client.send(pre);
  ASSERT_TRUE(res);
  EXPECT_GE(res->status, 400);
  for (const auto& [name, value] : res->headers) EXPECT_FALSE(name.starts_with("Access-Control-")) << name;
}

// The demo keeps its service's state across restarts: the agent's saved
// tokens stay valid and a job answered once is never offered again.
TEST(FakeServiceState, StateFileCarriesTokensAndJobsAcrossARestart) {
  // The state file lives in a folder that is removed with everything in it when the test ends.
  TempDir dir;
  const auto state = (dir.path() / "service-state.json").string();
  Seed seed = test_seed();
  // Three seed jobs: the first run prints one, fails one and leaves one pending.
  for (const char* id : {"seed-1", "seed-2", "seed-3"}) {
    seed.jobs.push_back({{"id", id}, {"storeId", "store-a"}, {"tenantId", "tenant-1"}});
  }
  // Returns 0 when no answer came, so the ASSERT_EQ shows the connection failure as a status.
  auto post = [](int port, const std::string& path, const std::string& token, const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto res = client.Post(path, headers, body, "application/json");
    return res ? res->status : 0;
  };
  // A refused listing returns a single "status N" entry, so the vector comparison shows the status
  // that came back.
  auto pending = [](int port, const std::string& agent_token) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/api/v1/jobs", {{"Authorization", "Bearer " + agent_token}});
    std::vector<std::string> ids;
    if (!res || res->status != 200) return std::vector<std::string>{"status " + std::to_string(res ? res->status : 0)};
    const json doc = json::parse(res->body);
    for (const auto& j : doc["data"]) ids.push_back(j["id"].get<std::string>());
    return ids;
  };

  std::string user_token, agent_token, queued_id;
  {
    // Scoped so the first service is gone before the second one reads the file. keep_state_in
    // comes before start.
    FakeService first(seed);
    ASSERT_TRUE(first.keep_state_in(state));
    ASSERT_TRUE(first.start());
    httplib::Client client("127.0.0.1", first.port());
    auto login = client.Post("/api/v1/print-agent/login", R"({"email":"loja@pelmar.example","password":"pelmar123"})",
                             "application/json");
    ASSERT_TRUE(login);
    user_token = json::parse(login->body)["token"]["value"];
    auto reg = client.Post("/print-agent/register", {{"Authorization", "Bearer " + user_token}},
                           R"({"storeId":"store-a","name":"Caixa"})", "application/json");
    ASSERT_TRUE(reg);
    ASSERT_EQ(reg->status, 200);
    agent_token = json::parse(reg->body)["token"]["value"];
    ASSERT_EQ(post(first.port(), "/api/v1/jobs/seed-1/printing", agent_token, ""), 200);
    ASSERT_EQ(post(first.port(), "/api/v1/jobs/seed-1/printed", agent_token, ""), 200);
    ASSERT_EQ(post(first.port(), "/api/v1/jobs/seed-2/printing", agent_token, ""), 200);
    ASSERT_EQ(post(first.port(), "/api/v1/jobs/seed-2/failed", agent_token, R"({"message":"Sem papel"})"), 200);
    auto queued = client.Post("/__control/jobs", R"({"storeId":"store-a","tenantId":"tenant-1"})", "application/json");
    ASSERT_TRUE(queued);
    ASSERT_EQ(queued->status, 201);
    queued_id = json::parse(queued->body)["id"];
    // Stopped explicitly inside the scope, before the service is destroyed.
    first.stop();
  }
  // Written whole: nothing but the state file is left in its folder.
  std::vector<std::string> names;
  // Only the state file remains, so no temporary or partial file was left beside it.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"service-state.json"});

  FakeService second(seed);
  ASSERT_TRUE(second.keep_state_in(state));
  ASSERT_TRUE(second.start());
  httplib::Client client("127.0.0.1", second.port());
  // The user token from the first run still works after the restart.
  auto stores = client.Get("/print-agent/stores", {{"Authorization", "Bearer " + user_token}});
  ASSERT_TRUE(stores);
  EXPECT_EQ(stores->status, 200);
  // The untouched seed job and the job queued in the first run are still pending, in the order
  // they were queued.
  EXPECT_EQ(pending(second.port(), agent_token), (std::vector<std::string>{"seed-3", queued_id}));
  EXPECT_EQ(second.job_state("seed-1"), "printed");
  EXPECT_EQ(second.job_state("seed-2"), "failed");
  // A job closed before the restart still cannot be claimed.
  EXPECT_EQ(post(second.port(), "/api/v1/jobs/seed-1/printing", agent_token, ""), 409);
  // A job queued now takes a new id, not that of an earlier one.
  auto next = second.queue_job({{"storeId", "store-a"}, {"tenantId", "tenant-1"}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, queued_id);
  // A new agent gets a new id too.
  auto reg = client.Post("/print-agent/register", {{"Authorization", "Bearer " + user_token}},
                         R"({"storeId":"store-a","name":"Caixa 2"})", "application/json");
  ASSERT_TRUE(reg);
  // "agent-2": agent ids keep counting from the first run's agent rather than starting over.
  EXPECT_EQ(json::parse(reg->body)["agent"]["id"], "agent-2");

  // Back to the seed on request: the old tokens are gone, the seed jobs pending again.
  second.reset();
  second.stop();
  FakeService third(seed);
  ASSERT_TRUE(third.keep_state_in(state));
  EXPECT_TRUE(third.agents().empty());
  EXPECT_EQ(third.job_state("seed-1"), "pending");
}

// Each bad text is refused by keep_state_in, and the error names the file's path. The file is left
// byte for byte as it was, so a bad state is never overwritten.
TEST(FakeServiceState, UnreadableStateIsRefusedAndKept) {
  TempDir dir;
  const auto state = dir.path() / "service-state.json";
  // Empty, truncated, not an object, jobs of the wrong type, an unknown version, and a job whose
  // id is a number.
  const char* bad[] = {"", "{", "[]", R"({"version":1,"jobs":"x"})", R"({"version":99})",
                       R"({"version":1,"sessions":{},"agents":[],"jobs":[{"id":5}],"jobsQueued":1})"};
  for (const char* text : bad) {
    { std::ofstream(state, std::ios::binary | std::ios::trunc) << text; }
    FakeService service(test_seed());
    auto kept = service.keep_state_in(state.string());
    ASSERT_FALSE(kept) << text;
    EXPECT_NE(kept.error().find(state.string()), std::string::npos) << kept.error();
    std::ifstream in(state, std::ios::binary);
    std::stringstream now;
    now << in.rdbuf();
    EXPECT_EQ(now.str(), text);
  }
  // A missing file starts from the seed and is written at once.
  std::filesystem::remove(state);
  Seed seed = test_seed();
  seed.jobs.push_back({{"id", "seed-1"}, {"storeId", "store-a"}, {"tenantId", "tenant-1"}});
  FakeService service(seed);
  ASSERT_TRUE(service.keep_state_in(state.string()));
  EXPECT_TRUE(std::filesystem::exists(state));
  EXPECT_EQ(service.job_state("seed-1"), "pending");
}

TEST(FakeServiceSeed, DemoSeedLoadsAndBadSeedsAreRefused) {
  // PELMAR_DEMO_SEED is a path given to the build; the demo seed has one account, two stores and
  // at least three jobs.
  auto demo = load_seed_file(PELMAR_DEMO_SEED);
  ASSERT_TRUE(demo) << demo.error();
  EXPECT_EQ(demo->accounts.size(), 1u);
  EXPECT_EQ(demo->stores.size(), 2u);
  EXPECT_GE(demo->jobs.size(), 3u);

  // Each text is refused. They are empty, an array, an account without a password, a store without
  // a tenantId, a repeated job id, and a job with a numeric id and no tenantId.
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
  // In the child, standard output goes into the pipe before the exec. _exit(127) runs only when
  // the exec fails, and then the parent's first fgets sees end of file.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // Port 0 lets the program take any free port; the one it got is read from its first line.
    execl(PELMAR_FAKE_SERVICE_EXE, PELMAR_FAKE_SERVICE_EXE, "--port", "0", "--seed", PELMAR_DEMO_SEED,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent closes its write end, so the pipe reaches end of file once the child's output
  // closes.
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char buf[256] = {};
  ASSERT_NE(fgets(buf, sizeof buf, lines), nullptr);
  std::string line = buf;
  const std::string prefix = "listening on http://127.0.0.1:";
  // rfind at position 0 returns 0 only when the line starts with the prefix.
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  int port = std::stoi(line.substr(prefix.size()));

  httplib::Client client("127.0.0.1", port);
  auto res = client.Post("/api/v1/print-agent/login", R"({"email":"loja@pelmar.example","password":"pelmar123"})",
                         "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // A clean end on SIGTERM means a normal exit with status 0, not death by the signal.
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
