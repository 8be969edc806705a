// WinHTTP behind the transport seam, against the loopback test server.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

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

// Builds a WinHTTP client with the given total limit and a connect limit of 8 s unless one is
// passed; a creation failure is reported through EXPECT_TRUE.
std::shared_ptr<HttpClient> client_with(std::chrono::milliseconds total,
                                        std::chrono::milliseconds connect = 8s) {
  auto client = new_winhttp_client({connect, total});
  EXPECT_TRUE(client) << client.error();
  return *client;
}

// Sends one request and gives the body, or, with read false, the status code as text once the body
// has been discarded; a send failure passes its error through unchanged.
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
  // The %20 in the query and the %2F in the path must reach the server as written, neither decoded
  // nor encoded again.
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
  // Content-Length 23 is the byte count of the JSON body {"message":"sem papel"}.
  Lines post_lines = {"Accept: */*", "Content-Type: application/json", "Host: " + host, "Content-Length: 23",
                      "Connection: Keep-Alive"};
  Lines got_get = requests[0].header_lines();
  Lines got_post = requests[1].header_lines();
  // Off Wine only the set of lines is compared, so both sides are sorted first; under Wine the
  // order is checked as well.
  if (!win32::running_under_wine()) {
    for (Lines* lines : {&get_lines, &post_lines, &got_get, &got_post}) std::sort(lines->begin(), lines->end());
  }
  EXPECT_EQ(got_get, get_lines);
  EXPECT_EQ(got_post, post_lines);
}

TEST(Win32WinHttp, RedirectIsTheAnswerNotFollowed) {
  LoopbackServer server([](const ReceivedRequest&) {
    // The Location points at port 1 on loopback; were it followed, the result would not be the 302
    // and the client would try another address.
    return test::http_reply(302, "", {"Location: http://127.0.0.1:1/elsewhere"});
  });
  Runtime rt;
  auto client = client_with(20s);
  const auto status = run(rt, fetch(*client, get(server.base_url() + "/x"), false));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "302");
  // Exactly one request reached the server, so nothing was resent.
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
  // With a 500 ms total limit, a server that never answers ends as a send failure, and 15 s bounds
  // how late that may come on a slow machine.
  auto client = client_with(500ms);
  const auto started = std::chrono::steady_clock::now();
  const auto body = run(rt, fetch(*client, get(server.base_url() + "/api/v1/jobs")));
  ASSERT_FALSE(body);
  EXPECT_EQ(http_error_text(body.error()), "error sending request for url (" + server.base_url() + "/api/v1/jobs)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

// A server that sends `at_once`, then the rest one byte a second as long as
// the peer stays.
class DribbleServer {
 public:
  // Binds a listener to loopback on a port the system picks, reads the port back with getsockname,
  // and starts the serving thread; a failing bind, listen or getsockname throws.
  DribbleServer(std::string at_once, std::string dribbled) : at_once_(std::move(at_once)), answer_(std::move(dribbled)) {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("dribble server");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Sets stop_ under the lock and wakes the serving thread out of any wait, then joins it before
  // closing the listener, so the thread never polls a closed socket.
  ~DribbleServer() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    closesocket(listener_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int bytes_sent() const { return sent_; }

 private:
  // Waits up to `wait` for stop_ to be set and returns true if it was; with 0 ms it only checks
  // the flag.
  bool stopping_within(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, wait, [this] { return stop_; });
  }
  // Serves a single connection: polls the listener every 50 ms until a peer arrives or a stop is
  // asked, reads the request head byte by byte up to the blank line, sends at_once_, then dribbles
  // the rest.
  void serve() {
    SOCKET peer = INVALID_SOCKET;
    while (peer == INVALID_SOCKET) {
      WSAPOLLFD fd{listener_, POLLRDNORM, 0};
      if (WSAPoll(&fd, 1, 50) > 0) peer = accept(listener_, nullptr, nullptr);
      if (stopping_within(0ms)) break;
    }
    if (peer == INVALID_SOCKET) return;
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(peer, &c, 1, 0) == 1) head += c;
    if (!at_once_.empty()) send(peer, at_once_.data(), static_cast<int>(at_once_.size()), 0);
    // sent_ counts the dribbled bytes that went out; the loop ends when a send fails or a stop is
    // asked.
    for (char byte : answer_) {
      if (send(peer, &byte, 1, 0) != 1) break;
      ++sent_;
      // One second between bytes: 40 dribbled bytes would take about 40 s, far beyond the limits
      // the tests set.
      if (stopping_within(1s)) break;
    }
    closesocket(peer);
  }

  std::string at_once_;
  std::string answer_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::atomic<int> sent_{0};
};

// An answer that keeps coming, a byte a second, ends at the total limit
// however steadily it comes: in its head a send failure, in its body a body
// error.
TEST(Win32WinHttp, AnAnswerDribblingInEndsAtTheTotalLimit) {
  struct Case {
    const char* name;
    std::string at_once, dribbled;
    bool body_error;
  };
  const Case cases[] = {
      {"head", "", "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(40, 'a') + "\r\nContent-Length: 2\r\n\r\n{}", false},
      {"body", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n", std::string(40, ' '), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DribbleServer server(c.at_once, c.dribbled);
    const std::string base = server.base_url();
    Runtime rt;
    auto client = client_with(1500ms);
    const auto started = std::chrono::steady_clock::now();
    const auto body = run(rt, fetch(*client, get(base + "/api/v1/jobs")));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(body);
    EXPECT_EQ(http_error_text(body.error()), c.body_error ? "request or response body error"
                                                          : "error sending request for url (" + base + "/api/v1/jobs)");
    // The request must not end before the 1.5 s total limit.
    EXPECT_GE(took, 1500ms);
    // Well before the answer would have ended (40 s), with room for a slow machine.
    EXPECT_LT(took, 12s);
  }
}

// The proxy variables for one test, the process's own put back after it.
// Windows names are case-insensitive: https_proxy is HTTPS_PROXY too.
class ProxyEnvironment {
 public:
  // Saves the three proxy variables, clears them, then sets only the given ones; the destructor
  // puts each saved value back, or unsets the variable if it had none.
  explicit ProxyEnvironment(std::vector<std::pair<const wchar_t*, std::string>> values) {
    for (const wchar_t* name : kNames) {
      wchar_t buffer[2048];
      const DWORD n = GetEnvironmentVariableW(name, buffer, 2048);
      // GetEnvironmentVariableW returns 0 for an unset variable and the size it needs when the
      // buffer is too small, so only 0 < n < 2048 is a value read whole.
      saved_.emplace_back(name, n > 0 && n < 2048 ? std::optional<std::wstring>(std::wstring(buffer, n)) : std::nullopt);
      SetEnvironmentVariableW(name, nullptr);
    }
    for (const auto& [name, value] : values) SetEnvironmentVariableW(name, win32::to_wide(value).c_str());
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }

 private:
  static constexpr const wchar_t* kNames[] = {L"http_proxy", L"https_proxy", L"no_proxy"};
  std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_;
};

// A peer that accepts the connection and never answers: the TLS handshake of
// an https address, or the tunnel of a proxy, never completes. The connect
// limit ends it, long before the total.
TEST(Win32WinHttp, TheConnectLimitCoversTheTlsHandshakeAndTheProxyTunnel) {
  LoopbackServer silent([](const ReceivedRequest&) { return test::no_answer(); });
  // Keeps ":port" of the silent server, so the https address reaches the same port.
  const std::string port = silent.base_url().substr(silent.base_url().rfind(':'));
  struct Case {
    const char* name;
    std::string url;
    std::string https_proxy;
  };
  const Case cases[] = {
      {"tls handshake", "https://127.0.0.1" + port + "/api/v1/jobs", ""},
      {"proxy tunnel", "https://api.pelmar.test/api/v1/jobs", silent.base_url()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env({{L"https_proxy", c.https_proxy}});
    Runtime rt;
    // Connect limit 1 s, total 30 s: an end between 1 s and 12 s shows the connect limit ended the
    // request, not the total.
    auto client = client_with(30s, 1s);
    const auto started = std::chrono::steady_clock::now();
    const auto body = run(rt, fetch(*client, get(c.url)));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(body);
    EXPECT_EQ(http_error_text(body.error()), "error sending request for url (" + c.url + ")");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 12s);
  }
  // The tunnel was asked of the proxy; the handshake never reached a request.
  const auto requests = silent.requests();
  // One request in all: the TLS case never sends an HTTP request, and the tunnel case sends
  // CONNECT for the host on the https default port 443.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method(), "CONNECT");
  EXPECT_EQ(requests[0].target(), "api.pelmar.test:443");
}

// http_proxy carries plain http requests, https_proxy only https ones, and
// no_proxy sends the hosts it names straight to them.
TEST(Win32WinHttp, TheProxyVariablesChooseTheRoute) {
  LoopbackServer proxy([](const ReceivedRequest&) { return test::http_reply(200, "proxy"); });
  LoopbackServer direct([](const ReceivedRequest&) { return test::http_reply(200, "direct"); });
  // The proxy as host and port without a scheme, used by the cases that write it as "host:port/"
  // or with a user in front.
  const std::string proxy_address = proxy.base_url().substr(std::string("http://").size());
  const std::string service = "http://api.pelmar.test/api/v1/jobs";
  const std::string local = direct.base_url() + "/api/v1/jobs";
  struct Case {
    const char* name;
    std::vector<std::pair<const wchar_t*, std::string>> env;
    std::string url;
    std::string answer;  // "" when the request fails (an unknown host reached directly)
  };
  const Case cases[] = {
      {"http_proxy as an address", {{L"http_proxy", proxy.base_url()}}, service, "proxy"},
      {"http_proxy as host and port", {{L"http_proxy", proxy_address + "/"}}, service, "proxy"},
      {"http_proxy with a user", {{L"http_proxy", "http://ana:s3nha@" + proxy_address}}, service, "proxy"},
      {"no_proxy names the host", {{L"http_proxy", proxy.base_url()}, {L"no_proxy", "localhost, 127.0.0.1"}}, local,
       "direct"},
      {"no_proxy names its domain", {{L"http_proxy", proxy.base_url()}, {L"no_proxy", ".Pelmar.test"}}, service, ""},
      {"no_proxy is a star", {{L"http_proxy", proxy.base_url()}, {L"no_proxy", "*"}}, local, "direct"},
      {"no_proxy names another host", {{L"http_proxy", proxy.base_url()}, {L"no_proxy", "pelmar.test.example"}},
       service, "proxy"},
      {"https_proxy alone", {{L"https_proxy", proxy.base_url()}}, local, "direct"},
  };
  // Counts the cases that must go through the proxy; after every case the proxy's request count
  // must equal it, which also catches a direct case that reached the proxy.
  std::size_t proxied = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    Runtime rt;
    auto client = client_with(10s, 5s);
    const auto body = run(rt, fetch(*client, get(c.url)));
    // An empty answer marks the case whose request must fail: ".Pelmar.test" matches
    // api.pelmar.test whatever the case, so it goes direct to a host that does not resolve.
    if (c.answer.empty()) {
      EXPECT_FALSE(body);
    } else {
      ASSERT_TRUE(body) << http_error_text(body.error());
      EXPECT_EQ(*body, c.answer);
    }
    if (c.answer == "proxy") {
      ++proxied;
      ASSERT_EQ(proxy.requests().size(), proxied);
      // The absolute address, the default port written out or not (Wine writes it).
      std::string target = proxy.requests().back().target();
      if (const auto port = target.find(":80/"); port != std::string::npos) target.erase(port, 3);
      EXPECT_EQ(target, c.url);
    }
    EXPECT_EQ(proxy.requests().size(), proxied);
  }
}

TEST(Win32WinHttp, ABodyThatStopsArrivingIsABodyError) {
  LoopbackServer server([](const ReceivedRequest&) {
    // Content-Length promises 100 bytes but only 8 arrive before the stall; the 700 ms total limit
    // then ends the read as a body error.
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
  // 64 << 20 is 67,108,864 bytes; the reply is one byte longer, and the test expects it to end in
  // a body error.
  const std::size_t limit = 64u << 20;
  LoopbackServer server([&](const ReceivedRequest&) { return test::http_reply(200, std::string(limit + 1, 'x')); });
  Runtime rt;
  auto client = client_with(20s);
  const auto body = run(rt, fetch(*client, get(server.base_url() + "/big")));
  ASSERT_FALSE(body);
  EXPECT_EQ(http_error_text(body.error()), "request or response body error");
}

TEST(Win32WinHttp, RefusedConnectionIsASendFailure) {
  // An address on which nothing listens; the refusal counts as a send failure naming the URL.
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
  // An ftp address is refused as a builder error naming the URL.
  const auto ftp = run(rt, fetch(*client, get("ftp://127.0.0.1/x")));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(http_error_text(ftp.error()), "builder error for url (ftp://127.0.0.1/x)");
  // The CR LF in the value would start a second header line; it is refused as a builder error
  // whose text names no URL.
  const auto header = run(rt, fetch(*client, get("http://127.0.0.1:1/x", {{"X-A", "a\r\nX-B: b", false}})));
  ASSERT_FALSE(header);
  EXPECT_EQ(http_error_text(header.error()), "builder error");
}

}  // namespace
}  // namespace pelmar
