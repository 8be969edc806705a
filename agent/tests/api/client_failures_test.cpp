// Sending failures and time limits, and waiting that holds no thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "api/client.hpp"
#include "api/support/client_fixtures.hpp"
#include "api/support/loopback_server.hpp"

namespace pelmar {
namespace {

using test::LoopbackServer;
using test::ReceivedRequest;
using test::run;

TEST(ClientFailures, ProductionLimitsAreEightAndTwentySeconds) {
  EXPECT_EQ(kConnectTimeout, std::chrono::seconds(8));
  EXPECT_EQ(kRequestTimeout, std::chrono::seconds(20));
  auto options = api_client_options();
  EXPECT_EQ(options.connect_timeout, kConnectTimeout);
  EXPECT_EQ(options.request_timeout, kRequestTimeout);
  EXPECT_TRUE(new_api_client(make_platform().http_client, std::string(api_base_url())).has_value());
}

// Each operation's text when its request gets no answer, given the address.
void expect_send_failures(Runtime& rt, ApiClient& client, const std::string& base) {
  auto for_url = [&](const std::string& path) {
    return "error sending request for url (" + join_api_url(base, path) + ")";
  };
  LoginRequest login{"a", "b"};
  AgentRegistrationRequest registration{"s1", "Caixa", {}, {}, {}};
  EXPECT_EQ(run(rt, post_login(client, login)).error(),
            "Erro ao conectar com a API Pelmar: " + for_url("/api/v1/print-agent/login"));
  EXPECT_EQ(run(rt, fetch_stores(client, "t")).error(), "Erro buscando lojas: " + for_url("/print-agent/stores"));
  EXPECT_EQ(run(rt, post_register_agent(client, "t", registration)).error(),
            "Erro registrando Print Agent: " + for_url("/print-agent/register"));
  EXPECT_EQ(run(rt, fetch_jobs(client, "t")).error(), "Erro buscando impressões: " + for_url("/api/v1/jobs"));
  EXPECT_EQ(run(rt, claim_job(client, "t", "j1")).error(), for_url("/api/v1/jobs/j1/printing"));
  EXPECT_EQ(run(rt, confirm_job(client, "t", "j1")).error(), for_url("/api/v1/jobs/j1/printed"));
  EXPECT_EQ(run(rt, fail_job(client, "t", "j1", "m")).error(), for_url("/api/v1/jobs/j1/failed"));
}

TEST(ClientFailures, ConnectionRefusedIsASendFailure) {
  Runtime rt;
  const test::RefusedAddress refused;
  const std::string base = refused.base_url();
  auto client = *new_api_client(make_platform().http_client, base);
  expect_send_failures(rt, client, base);
}

TEST(ClientFailures, AServerThatNeverAnswersEndsAtTheTotalLimit) {
  LoopbackServer server([](const ReceivedRequest&) { return test::no_answer(); });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url(), {std::chrono::seconds(5), std::chrono::milliseconds(200)});
  expect_send_failures(rt, client, server.base_url());
  // None retried. On a loaded machine a request may not reach the server
  // within 200 ms at all, so the count is an upper bound, not exact.
  std::set<std::string> targets;
  for (const auto& r : server.requests()) {
    EXPECT_TRUE(targets.insert(r.method() + " " + r.target()).second) << "sent twice: " << r.target();
  }
  EXPECT_LE(server.requests().size(), 7u);
}

// A proxy that opens the tunnel and then hangs up: its "200" to CONNECT is
// not the service's answer, so nothing may pass for success.
TEST(ClientFailures, AProxyTunnelWithoutTheServiceBehindItIsASendFailure) {
  LoopbackServer proxy([](const ReceivedRequest&) {
    test::Reply reply{"HTTP/1.1 200 Connection established\r\n\r\n"};
    reply.close_after = true;
    return reply;
  });
  setenv("https_proxy", proxy.base_url().c_str(), 1);
  Runtime rt;
  const std::string base = "https://api.pelmar.test";
  auto client = *new_api_client(make_platform().http_client, base);
  expect_send_failures(rt, client, base);
  unsetenv("https_proxy");
  ASSERT_EQ(proxy.requests().size(), 7u);
  for (const auto& r : proxy.requests()) EXPECT_EQ(r.target(), "api.pelmar.test:443");
}

asio::awaitable<void> fetch_once(std::string base) {
  auto client = new_api_client(make_platform().http_client, std::move(base), {std::chrono::seconds(60), std::chrono::seconds(60)});
  auto jobs = co_await fetch_jobs(*client, "t");
  ADD_FAILURE() << "resumed after its run time was gone";
}

// A run time that goes away while a task awaits an answer: the task is
// dropped with it, its client and connection too; nothing resumes it later.
TEST(ClientFailures, ARunTimeThatGoesAwayTakesItsWaitingRequestWithIt) {
  LoopbackServer server([](const ReceivedRequest&) { return test::no_answer(); });
  auto rt = std::make_unique<Runtime>();
  auto base = server.base_url();
  rt->spawn(fetch_once(std::move(base)));
  for (int i = 0; i < 1000 && server.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.requests().size(), 1u);
  rt.reset();
  for (int i = 0; i < 1000 && server.hangups() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.hangups(), 1);
}

TEST(ClientFailures, ASlowRequestDoesNotHoldTheOnlyRunTimeThread) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LoopbackServer server([released](const ReceivedRequest&) {
    released.wait();  // the answer waits until the other task has run
    return test::http_reply(200, test::jobs_json("1"));
  });
  Runtime rt(1);
  auto client = *new_api_client(make_platform().http_client, server.base_url());

  auto slow = [&]() -> asio::awaitable<std::string> {
    auto jobs = co_await fetch_jobs(client, "t");
    co_return jobs ? "jobs" : jobs.error();
  };
  auto other = [&]() -> asio::awaitable<std::string> {
    co_await sleep_for(std::chrono::milliseconds(1));
    release.set_value();
    co_return "tick";
  };
  auto slow_done = asio::co_spawn(rt.executor(), slow(), asio::use_future);
  auto other_done = asio::co_spawn(rt.executor(), other(), asio::use_future);
  EXPECT_EQ(other_done.get(), "tick");
  EXPECT_EQ(slow_done.get(), "jobs");
}

}  // namespace
}  // namespace pelmar
