// What the client puts on the wire: method, path, headers and body of every
// operation, address joining, job ids as one segment, refused tokens, and one
// connection carried across requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "api/client.hpp"
#include "api/support/client_fixtures.hpp"
#include "api/support/loopback_server.hpp"
#ifdef _WIN32
#include "platform/win32/win32_text.hpp"
#endif

namespace pelmar {
namespace {

using test::LoopbackServer;
using test::outcome;
using test::ReceivedRequest;
using test::run;
using ::testing::UnorderedElementsAreArray;

// Runs one operation and reduces its outcome to the error text ("" on success).
using Operation = std::function<asio::awaitable<std::string>(ApiClient&)>;

// One row of the table the request test walks: the call to make, the exact request it must
// produce, and the canned answer the server gives back.
struct Shape {
  std::string name;
  Operation op;
  std::string method;
  std::string target;
  std::string token;  // empty: no Authorization header
  std::string body;   // empty: no body
  // The body the server returns with status 200 so that the operation's parsing succeeds; job
  // actions get an empty one.
  std::string answer;
};

// The expected bodies come from the same write_* serializers the client uses, so the test checks
// which bytes go out and their length, not the JSON layout itself.
std::vector<Shape> shapes() {
  LoginRequest login{"ana@loja.com", "s3nh@"};
  AgentRegistrationRequest registration{"s1", "Caixa", "PC-01", std::nullopt, "1.0.0"};
  std::string login_body, registration_body, failure_body;
  write_login_request(login_body, login);
  write_agent_registration_request(registration_body, registration);
  write_job_failure_body(failure_body, JobFailureBody{"Impressora sem papel"});
  // The login and registration lambdas capture their requests by value, so each operation stays
  // valid after shapes() returns and its locals are gone.
  return {
      {"post_login",
       [login](ApiClient& c) -> asio::awaitable<std::string> { co_return outcome(co_await post_login(c, login)); },
       "POST", "/api/v1/print-agent/login", "", login_body, test::kLoginBody},
      {"fetch_stores",
       [](ApiClient& c) -> asio::awaitable<std::string> { co_return outcome(co_await fetch_stores(c, "user-tok")); },
       "GET", "/print-agent/stores", "user-tok", "", test::kStoresBody},
      {"post_register_agent",
       [registration](ApiClient& c) -> asio::awaitable<std::string> {
         co_return outcome(co_await post_register_agent(c, "user-tok", registration));
       },
       "POST", "/print-agent/register", "user-tok", registration_body, test::kRegisterBody},
      {"fetch_jobs",
       [](ApiClient& c) -> asio::awaitable<std::string> { co_return outcome(co_await fetch_jobs(c, "agent-tok")); },
       "GET", "/api/v1/jobs", "agent-tok", "", test::jobs_json("101")},
      {"claim_job",
       [](ApiClient& c) -> asio::awaitable<std::string> { co_return outcome(co_await claim_job(c, "agent-tok", "j1")); },
       "POST", "/api/v1/jobs/j1/printing", "agent-tok", "", ""},
      {"confirm_job",
       [](ApiClient& c) -> asio::awaitable<std::string> {
         co_return outcome(co_await confirm_job(c, "agent-tok", "j1"));
       },
       "POST", "/api/v1/jobs/j1/printed", "agent-tok", "", ""},
      {"fail_job",
       [](ApiClient& c) -> asio::awaitable<std::string> {
         co_return outcome(co_await fail_job(c, "agent-tok", "j1", "Impressora sem papel"));
       },
       "POST", "/api/v1/jobs/j1/failed", "agent-tok", failure_body, ""},
  };
}

// Each shape gets a fresh server and client, so each server sees exactly one request and no
// earlier connection can leak into the header check.
TEST(ClientRequests, EachOperationSendsExactlyItsMethodPathHeadersAndBody) {
  for (const auto& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    // shape is captured by reference; it lives for the whole loop iteration, longer than this
    // server.
    LoopbackServer server([&](const ReceivedRequest&) { return test::http_reply(200, shape.answer); });
    Runtime rt;
    auto client = new_api_client(make_platform().http_client, server.base_url());
    ASSERT_TRUE(client.has_value());
    // "" is what outcome gives on success, so any error text shows up in the failure message.
    EXPECT_EQ(run(rt, shape.op(*client)), "");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    // Only the request line is compared here, the text before the first CRLF, e.g. "GET
    // /api/v1/jobs HTTP/1.1".
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), shape.method + " " + shape.target + " HTTP/1.1");
    std::vector<std::string> expected = {"Host: " + server.base_url().substr(7), "Accept: */*"};
    if (!shape.token.empty()) expected.push_back("Authorization: Bearer " + shape.token);
    if (!shape.body.empty()) {
      expected.push_back("Content-Type: application/json");
      expected.push_back("Content-Length: " + std::to_string(shape.body.size()));
    } else if (shape.method == "POST") {
      expected.push_back("Content-Length: 0");
    }
#ifdef _WIN32
    // WinHTTP names the kept connection on every HTTP/1.1 request, as it may.
    expected.push_back("Connection: Keep-Alive");
#endif
    // An unordered match of the full header set: order is free, but any header the client adds
    // beyond these fails the test.
    EXPECT_THAT(r.header_lines(), UnorderedElementsAreArray(expected));
    EXPECT_EQ(r.body, shape.body);
  }
}

// One server routes by target so a single client can walk login, stores, register and jobs in
// turn; register answers 201, so a success status other than 200 must be accepted.
TEST(ClientRequests, AnswersBecomeTheirRecords) {
  LoopbackServer server([](const ReceivedRequest& r) {
    if (r.target() == "/api/v1/print-agent/login") return test::http_reply(200, test::kLoginBody);
    if (r.target() == "/print-agent/stores") return test::http_reply(200, test::kStoresBody);
    if (r.target() == "/print-agent/register") return test::http_reply(201, test::kRegisterBody);
    return test::http_reply(200, test::jobs_json("101"));
  });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url());
  auto login = run(rt, post_login(client, LoginRequest{"a", "b"}));
  ASSERT_TRUE(login.has_value()) << login.error();
  EXPECT_EQ(login->token.value, "user-tok");
  EXPECT_EQ(login->user.email, "ana@loja.com");
  auto stores = run(rt, fetch_stores(client, "t"));
  ASSERT_TRUE(stores.has_value()) << stores.error();
  EXPECT_EQ(stores->data, (std::vector<StoreResponse>{{"s1", "t1", "Loja Centro"}}));
  auto reg = run(rt, post_register_agent(client, "t", AgentRegistrationRequest{"s1", "Caixa", {}, {}, {}}));
  ASSERT_TRUE(reg.has_value()) << reg.error();
  EXPECT_EQ(reg->token.value, "agent-tok");
  EXPECT_EQ(reg->agent.store.tenantId, "t1");
  auto jobs = run(rt, fetch_jobs(client, "t"));
  ASSERT_TRUE(jobs.has_value()) << jobs.error();
  ASSERT_EQ(jobs->data.size(), 1u);
  EXPECT_EQ(jobs->data[0].id, "j1");
  EXPECT_EQ(jobs->data[0].payload.code, "101");
}

// Only slashes at the seam collapse, to exactly one; slashes inside either part stay. A path
// without a leading slash still gets one, an empty base leaves the path as is, and "///" with ""
// gives "/".
TEST(ClientRequests, JoinTrimsSlashesAtTheSeamOnly) {
  struct Case {
    std::string base, path, expected;
  };
  for (const auto& c : std::vector<Case>{
           {"https://api.x", "/api/v1/jobs", "https://api.x/api/v1/jobs"},
           {"https://api.x/", "/api/v1/jobs", "https://api.x/api/v1/jobs"},
           {"https://api.x///", "///api/v1/jobs", "https://api.x/api/v1/jobs"},
           {"https://api.x/base/", "print-agent/stores", "https://api.x/base/print-agent/stores"},
           {"", "/a", "/a"},
           {"///", "", "/"},
       })
    EXPECT_EQ(join_api_url(c.base, c.path), c.expected) << c.base << " + " << c.path;
}

// Three clients whose bases end in zero, one and three slashes each send the same two requests to
// one server, so all six targets are checked together in send order.
TEST(ClientRequests, TrailingSlashesOfTheBaseChangeNoRequest) {
  LoopbackServer server([](const ReceivedRequest&) { return test::http_reply(200, test::jobs_json("1")); });
  Runtime rt;
  // Each suffix is a std::string so it can be appended to base_url().
  for (std::string suffix : {"", "/", "///"}) {
    auto client = *new_api_client(make_platform().http_client, server.base_url() + suffix);
    EXPECT_TRUE(run(rt, fetch_jobs(client, "t")).has_value());
    EXPECT_TRUE(run(rt, claim_job(client, "t", "j9")).has_value());
  }
  std::vector<std::string> targets;
  for (const auto& r : server.requests()) targets.push_back(r.target());
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/jobs", "/api/v1/jobs/j9/printing", "/api/v1/jobs",
                                               "/api/v1/jobs/j9/printing", "/api/v1/jobs",
                                               "/api/v1/jobs/j9/printing"}));
}

// Every byte outside letters, digits and "-._~" is percent-encoded, including "/", "?", "#",
// space, "%" and both non-ASCII bytes. This keeps the id from adding path segments, a query or a
// fragment.
TEST(ClientRequests, JobIdsArePercentEncodedAsOneSegment) {
  LoopbackServer server([](const ReceivedRequest&) { return test::http_reply(204); });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url());
  const std::string id = "a/b?c#d e%\xC3\xBC-._~Z9";
  const std::string encoded = "a%2Fb%3Fc%23d%20e%25%C3%BC-._~Z9";
  EXPECT_TRUE(run(rt, claim_job(client, "t", id)).has_value());
  EXPECT_TRUE(run(rt, confirm_job(client, "t", id)).has_value());
  EXPECT_TRUE(run(rt, fail_job(client, "t", id, "x")).has_value());
  // post_job_action is called directly with "../../admin"; its slashes are encoded, so the id
  // stays one segment and cannot climb the path.
  EXPECT_TRUE(run(rt, post_job_action(client, "t", "../../admin", "printing")).has_value());
  std::vector<std::string> targets;
  for (const auto& r : server.requests()) targets.push_back(r.target());
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/jobs/" + encoded + "/printing",
                                               "/api/v1/jobs/" + encoded + "/printed",
                                               "/api/v1/jobs/" + encoded + "/failed",
                                               "/api/v1/jobs/..%2F..%2Fadmin/printing"}));
}

// "." and ".." as a bare segment would be dropped or folded by path normalization, so ids made
// only of one or two dots are encoded as %2E. Longer runs such as "..." and ids that merely
// contain dots go out unchanged.
TEST(ClientRequests, DotIdsStayOneSegmentOnTheWire) {
  LoopbackServer server([](const ReceivedRequest&) { return test::http_reply(204); });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".", "%2E"}, {"..", "%2E%2E"}, {"a/b", "a%2Fb"}, {"%", "%25"}, {"...", "..."}, {"a..", "a.."}};
  std::vector<std::string> expected;
  for (const auto& [id, segment] : cases) {
    EXPECT_TRUE(run(rt, claim_job(client, "t", id)).has_value()) << id;
    EXPECT_TRUE(run(rt, confirm_job(client, "t", id)).has_value()) << id;
    EXPECT_TRUE(run(rt, fail_job(client, "t", id, "x")).has_value()) << id;
    // The expected targets follow the call order: claim, confirm, then fail for each id.
    for (const char* action : {"printing", "printed", "failed"})
      expected.push_back("/api/v1/jobs/" + segment + "/" + action);
  }
  std::vector<std::string> targets;
  for (const auto& r : server.requests()) targets.push_back(r.target());
  EXPECT_EQ(targets, expected);
}

// CR, LF, NUL and DEL in a token make the request fail while it is built; for these token failures
// the text carries no "for url" part.
TEST(ClientRequests, TokenWithAControlCharacterIsRefusedBeforeAnyByteIsSent) {
  LoopbackServer server([](const ReceivedRequest&) { return test::http_reply(200, test::kStoresBody); });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url());
  // The length argument keeps the NUL, which a plain string literal would cut off.
  for (const std::string& bad : std::vector<std::string>{"tok\nX-Evil: 1", "tok\r", std::string("tok\0", 4), "tok\x7f"}) {
    EXPECT_EQ(run(rt, fetch_stores(client, bad)).error(), "Erro buscando lojas: builder error");
    EXPECT_EQ(run(rt, post_register_agent(client, bad, {})).error(), "Erro registrando Print Agent: builder error");
    EXPECT_EQ(run(rt, fetch_jobs(client, bad)).error(), "Erro buscando impressões: builder error");
    EXPECT_EQ(run(rt, claim_job(client, bad, "j1")).error(), "builder error");
    EXPECT_EQ(run(rt, fail_job(client, bad, "j1", "m")).error(), "builder error");
  }
  // Zero connections and zero bytes show that the check runs before any connection is made.
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(server.bytes_received(), 0u);

  // A tab may stand in a header value; the token goes out as given.
  EXPECT_TRUE(run(rt, fetch_stores(client, "a\tb")).has_value());
  // Only this request is counted, since none of the refused ones reached the server.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_THAT(server.requests()[0].header_lines(), ::testing::Contains("Authorization: Bearer a\tb"));
}

// A bare host, an empty base and an ftp base all still yield a client; the failure appears on each
// call as a builder error naming the joined URL.
TEST(ClientRequests, AnAddressThatIsNotAbsoluteIsABuilderErrorForThatAddress) {
  Runtime rt;
  for (std::string base : {"api.pelmar.com.br", "", "ftp://api.pelmar.com.br"}) {
    auto client = *new_api_client(make_platform().http_client, base);
    // For the empty base, joining gives just the path, as in the join cases above.
    const std::string login_url = join_api_url(base, "/api/v1/print-agent/login");
    EXPECT_EQ(run(rt, post_login(client, {})).error(),
              "Erro ao conectar com a API Pelmar: builder error for url (" + login_url + ")");
    EXPECT_EQ(run(rt, confirm_job(client, "t", "j1")).error(),
              "builder error for url (" + join_api_url(base, "/api/v1/jobs/j1/printed") + ")");
  }
}

// Twelve requests over three passes must share one connection. Job actions leave their answer body
// unread, so each answer still has to be consumed before the next request can reuse the socket.
TEST(ClientRequests, OneClientCarriesItsRequestsOnOneConnection) {
  LoopbackServer server([](const ReceivedRequest& r) {
    if (r.target() == "/api/v1/jobs") return test::http_reply(200, test::jobs_json("7"));
    return test::http_reply(200, R"({"ok":true})");  // a job action's body, left unread
  });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url());
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(run(rt, fetch_jobs(client, "t")).has_value());
    ASSERT_TRUE(run(rt, claim_job(client, "t", "j1")).has_value());
    ASSERT_TRUE(run(rt, confirm_job(client, "t", "j1")).has_value());
    ASSERT_TRUE(run(rt, fail_job(client, "t", "j2", "m")).has_value());
  }
  // Four operations times three passes.
  EXPECT_EQ(server.requests().size(), 12u);
  EXPECT_EQ(server.connections(), 1);

  // Clients share nothing: another client opens its own connection.
  auto other = *new_api_client(make_platform().http_client, server.base_url());
  ASSERT_TRUE(run(rt, fetch_jobs(other, "t")).has_value());
#ifdef _WIN32
  // Known Wine difference: Wine's WinHTTP keeps one connection pool for the
  // whole process, where Windows keeps one per session (per client).
  if (win32::running_under_wine()) {
    // Under Wine the second client reuses the process-wide pooled connection, so the count stays
    // at one and the per-client check is skipped.
    EXPECT_EQ(server.connections(), 1);
    return;
  }
#endif
  EXPECT_EQ(server.connections(), 2);
}

// The first answer sets a cookie; the second request must carry no Cookie header, which shows no
// cookie is stored between requests.
TEST(ClientRequests, NoCookieIsKept) {
  LoopbackServer server([](const ReceivedRequest&) {
    return test::http_reply(200, test::kStoresBody, {"Set-Cookie: session=abc; Path=/"});
  });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url());
  ASSERT_TRUE(run(rt, fetch_stores(client, "t")).has_value());
  ASSERT_TRUE(run(rt, fetch_stores(client, "t")).has_value());
  ASSERT_EQ(server.requests().size(), 2u);
  // Matching on the prefix catches any header line whose name begins with "Cookie".
  for (const auto& line : server.requests()[1].header_lines()) EXPECT_FALSE(line.starts_with("Cookie")) << line;
}

}  // namespace
}  // namespace pelmar
