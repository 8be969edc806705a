// WinHTTP behind the transport seam, against the loopback test server.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "api/support/client_fixtures.hpp"
#include "api/support/loopback_server.hpp"
#include "platform/win32/win32_text.hpp"
#include "platform/win32/win32_parts.hpp"

namespace pelmar {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::ReceivedRequest;
using test::run;

std::shared_ptr<HttpClient> client_with(std::chrono::milliseconds total) {
  auto client = new_winhttp_client({8s, total});
  EXPECT_TRUE(client) << client.error();
  return *client;
}

asio::awaitable<HttpResult<std::string>> fetch(HttpClient& client, HttpRequest request, bool read = true) {
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return std::unexpected(answer.error());
  if (!read) {
    co_await answer->discard_body();
    co_return std::to_string(answer->status());
  }
  auto body = co_await answer->read_body();
  co_return body;
}

HttpRequest get(const std::string& url, std::vector<HttpHeader> headers = {}) {
  return HttpRequest{"GET", url, std::move(headers), std::nullopt};
}

TEST(Win32WinHttp, RequestBytesCarryOnlyTheClientsHeaders) {
  LoopbackServer server([](const ReceivedRequest&) { return test::http_reply(200, "{}"); });
  Runtime rt;
  auto client = client_with(20s);
  const std::string host = server.base_url().substr(std::string("http://").size());
  ASSERT_TRUE(run(rt, fetch(*client, get(server.base_url() + "/api/v1/jobs?status=pending%20x",
                                         {{"Authorization", "Bearer t0k", true}}))));
  ASSERT_TRUE(run(rt, fetch(*client, HttpRequest{"POST", server.base_url() + "/api/v1/jobs/j%2F1/failed",
                                                 {{"Content-Type", "application/json", false}},
                                                 std::string(R"({"message":"sem papel"})")})));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method(), "GET");
  EXPECT_EQ(requests[0].target(), "/api/v1/jobs?status=pending%20x");
  EXPECT_EQ(requests[1].target(), "/api/v1/jobs/j%2F1/failed");
  EXPECT_EQ(requests[1].body, R"({"message":"sem papel"})");
  // WinHTTP's own lines (Host, Content-Length, Connection) and ours; no
  // User-Agent, no cookies, Accept */*. Known difference: the order of the
  // lines is Wine's; Windows orders them its own way.
  using Lines = std::vector<std::string>;
  Lines get_lines = {"Accept: */*", "Authorization: Bearer t0k", "Host: " + host, "Connection: Keep-Alive"};
  Lines post_lines = {"Accept: */*", "Content-Type: application/json", "Host: " + host, "Content-Length: 23",
                      "Connection: Keep-Alive"};
  Lines got_get = requests[0].header_lines();
  Lines got_post = requests[1].header_lines();
  if (!win32::running_under_wine()) {
    for (Lines* lines : {&get_lines, &post_lines, &got_get, &got_post}) std::sort(lines->begin(), lines->end());
  }
  EXPECT_EQ(got_get, get_lines);
  EXPECT_EQ(got_post, post_lines);
}

TEST(Win32WinHttp, RedirectIsTheAnswerNotFollowed) {
  LoopbackServer server([](const ReceivedRequest&) {
    return test::http_reply(302, "", {"Location: http://127.0.0.1:1/elsewhere"});
  });
  Runtime rt;
  auto client = client_with(20s);
  const auto status = run(rt, fetch(*client, get(server.base_url() + "/x"), false));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "302");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Win32WinHttp, TwelveRequestsShareOneConnection) {
  LoopbackServer server([](const ReceivedRequest&) { return test::http_reply(200, R"({"data":[]})"); });
  Runtime rt;
  auto client = client_with(20s);
  for (int i = 0; i < 12; ++i) {
    // Every other answer is discarded unread: its small rest is drained.
    const auto body = run(rt, fetch(*client, get(server.base_url() + "/api/v1/jobs"), i % 2 == 0));
    ASSERT_TRUE(body) << http_error_text(body.error());
  }
  EXPECT_EQ(server.requests().size(), 12u);
  EXPECT_EQ(server.connections(), 1);
}

TEST(Win32WinHttp, AServerThatNeverAnswersIsEndedByTheLimit) {
  LoopbackServer server([](const ReceivedRequest&) { return test::no_answer(); });
  Runtime rt;
  auto client = client_with(500ms);
  const auto started = std::chrono::steady_clock::now();
  const auto body = run(rt, fetch(*client, get(server.base_url() + "/api/v1/jobs")));
  ASSERT_FALSE(body);
  EXPECT_EQ(http_error_text(body.error()), "error sending request for url (" + server.base_url() + "/api/v1/jobs)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST(Win32WinHttp, ABodyThatStopsArrivingIsABodyError) {
  LoopbackServer server([](const ReceivedRequest&) {
    test::Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"data\":"};
    reply.stall_after = true;
    return reply;
  });
  Runtime rt;
  auto client = client_with(700ms);
  const auto body = run(rt, fetch(*client, get(server.base_url() + "/api/v1/jobs")));
  ASSERT_FALSE(body);
  EXPECT_EQ(http_error_text(body.error()), "request or response body error");
}

TEST(Win32WinHttp, ABodyPastTheLimitIsABodyError) {
  const std::size_t limit = 64u << 20;
  LoopbackServer server([&](const ReceivedRequest&) { return test::http_reply(200, std::string(limit + 1, 'x')); });
  Runtime rt;
  auto client = client_with(20s);
  const auto body = run(rt, fetch(*client, get(server.base_url() + "/big")));
  ASSERT_FALSE(body);
  EXPECT_EQ(http_error_text(body.error()), "request or response body error");
}

TEST(Win32WinHttp, RefusedConnectionIsASendFailure) {
  const test::RefusedAddress refused;
  const std::string base = refused.base_url();
  Runtime rt;
  auto client = client_with(20s);
  const auto body = run(rt, fetch(*client, get(base + "/x")));
  ASSERT_FALSE(body);
  EXPECT_EQ(http_error_text(body.error()), "error sending request for url (" + base + "/x)");
}

TEST(Win32WinHttp, BadAddressesAndHeadersAreBuilderErrors) {
  Runtime rt;
  auto client = client_with(20s);
  const auto ftp = run(rt, fetch(*client, get("ftp://127.0.0.1/x")));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(http_error_text(ftp.error()), "builder error for url (ftp://127.0.0.1/x)");
  const auto header = run(rt, fetch(*client, get("http://127.0.0.1:1/x", {{"X-A", "a\r\nX-B: b", false}})));
  ASSERT_FALSE(header);
  EXPECT_EQ(http_error_text(header.error()), "builder error");
}

}  // namespace
}  // namespace pelmar
