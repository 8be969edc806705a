// Every call of the page is answered exactly once, also when the command's
// task ends by an exception or its reply channel is dropped unanswered.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <future>
#include <thread>
#include <stdexcept>

#include <system_error>

#include "agent/command_call.hpp"
#include "agent/worker.hpp"
#include "core/console.hpp"
#include "platform/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/command_harness.hpp"

namespace pelmar {
namespace {

using testing::CommandHarness;

using Replies = std::vector<CommandReply>;

// Each reply is appended to out, which is captured by reference and must outlive the channel.
ReplyChannel recording(Replies& out) {
  return ReplyChannel([&out](CommandReply r) { out.push_back(std::move(r)); });
}

// What a channel sends when it is destroyed without an answer: a failure carrying
// reply_unanswered_text.
const CommandReply kUnanswered{false, std::string(reply_unanswered_text)};

// Only the first answer counts and later ones are ignored. Moving hands the duty to the new
// channel, and assigning over an open channel makes the old one send the unanswered reply.
TEST(ReplyChannel, EveryChannelAnswersExactlyOnce) {
  struct Case {
    const char* what;
    std::function<void(Replies&)> use;
    Replies expected;
  };
  const std::vector<Case> cases = {
      {"resolved", [](Replies& r) { recording(r).resolve("1"); }, {{true, "1"}}},
      {"rejected twice", [](Replies& r) {
         auto c = recording(r);
         c.reject("first");
         c.resolve("2");
       }, {{false, "first"}}},
      {"dropped unanswered", [](Replies& r) { auto c = recording(r); }, {kUnanswered}},
      {"moved, then the new one answers", [](Replies& r) {
         auto a = recording(r);
         ReplyChannel b(std::move(a));
         b.resolve("3");
       }, {{true, "3"}}},
      {"replaced while open", [](Replies& r) {
         Replies other;
         auto a = recording(r);
         a = recording(other);
         a.resolve("4");
         EXPECT_EQ(other, (Replies{{true, "4"}}));
       }, {kUnanswered}},
  };
  // A fresh list for each case, so replies cannot carry over between cases.
  for (const auto& c : cases) {
    Replies replies;
    c.use(replies);
    EXPECT_EQ(replies, c.expected) << c.what;
  }
}

TEST(ReplyChannel, ACommandTaskEndedByAnExceptionStillAnswersAndIsReported) {
  ConsoleCapture console;
  std::promise<CommandReply> answered;
  // Counts every answer. The promise is set only on the first one, because a second set_value
  // would throw.
  std::atomic<int> answers{0};
  {
    // Scoped so the runtime is destroyed before the count is checked; any late answer would then
    // be counted.
    Runtime rt(1, 1);
    CommandCall call;
    call.name = "login";
    call.reply = ReplyChannel([&](CommandReply r) {
      if (answers++ == 0) answered.set_value(std::move(r));
    });
    // The call is taken by value, so the channel lives in the coroutine frame. The throw after the
    // sleep means only the channel's destruction answers.
    auto body = [](CommandCall call) -> asio::awaitable<void> {
      co_await sleep_for(std::chrono::milliseconds(1));
      throw std::runtime_error("could not start the transfer thread");
      call.reply.resolve("null");
    };
    rt.spawn(body(std::move(call)));
    auto reply = answered.get_future();
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reply.get(), kUnanswered);
  }
  // Still exactly one answer once the runtime is gone.
  EXPECT_EQ(answers.load(), 1);
  EXPECT_THAT(console.texts(),
              ::testing::Contains("[Pelmar] Tarefa interrompida por um erro inesperado: could not start the transfer thread"));
}

// A client whose transfer thread cannot start.
Result<std::shared_ptr<HttpClient>> no_thread(const HttpClientOptions&) {
  // Throws instead of returning a failed Result, so the command meets an exception.
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no transfer thread");
}

TEST(ReplyChannel, ACommandWhoseClientCannotStartStillAnswers) {
  ConsoleCapture console;
  CommandHarness h;
  h.ctx->platform.http_client = no_thread;
  // The result holds the reply and how many answers were sent.
  auto out = h.call("login", {{"email", "a@b.c"}, {"password", "x"}});
  ASSERT_TRUE(out.reply);
  EXPECT_EQ(*out.reply, kUnanswered);
  EXPECT_EQ(out.answers, 1);
  // The page is answered while the task unwinds; the report follows when it has ended.
  const auto reported = ::testing::Contains(
      ::testing::StartsWith("[Pelmar] Tarefa interrompida por um erro inesperado: no transfer thread"));
  // The report comes only after the task has unwound, so this polls for up to 10 seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!::testing::Value(console.texts(), reported) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_THAT(console.texts(), reported);
}

TEST(WorkerStart, AClientThatCannotStartIsReportedAndTriedAgain) {
  ConsoleCapture console;
  CommandHarness h;
  auto real = h.ctx->platform.http_client;
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The first call throws; every later call goes to the real factory.
  h.ctx->platform.http_client = [real, calls](const HttpClientOptions& options) {
    return ++*calls == 1 ? no_thread(options) : real(options);
  };
  h.runtime.spawn(run_worker(h.ctx->platform, *h.ctx->session, *h.ctx->settings, *h.ctx->status, h.ctx->api_base_url));
  // Nobody is signed in: a worker that runs says so.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls until the state leaves "starting", for up to 20 seconds.
  while (worker_status_snapshot(*h.ctx->status)->state == "starting" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(worker_status_snapshot(*h.ctx->status)->state, "signed_out");
  // Two calls: the one that failed and the retry.
  EXPECT_EQ(calls->load(), 2);
  const auto lines = console.texts();
  // The failure is reported exactly once.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("[Pelmar] Erro inesperado ao iniciar o worker: no transfer thread");
                          }),
            1);
}

}  // namespace
}  // namespace pelmar
