// Every call of the page is answered exactly once, also when the command's
// task ends by an exception or its reply channel is dropped unanswered.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <future>
#include <stdexcept>

#include "agent/command_call.hpp"
#include "core/console.hpp"
#include "runtime/runtime.hpp"

namespace pelmar {
inline void PrintTo(const CommandReply& r, std::ostream* os) { *os << (r.ok ? "ok " : "error ") << r.text; }
namespace {

using Replies = std::vector<CommandReply>;

ReplyChannel recording(Replies& out) {
  return ReplyChannel([&out](CommandReply r) { out.push_back(std::move(r)); });
}

const CommandReply kUnanswered{false, std::string(reply_unanswered_text)};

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
  for (const auto& c : cases) {
    Replies replies;
    c.use(replies);
    EXPECT_EQ(replies, c.expected) << c.what;
  }
}

TEST(ReplyChannel, ACommandTaskEndedByAnExceptionStillAnswersAndIsReported) {
  ConsoleCapture console;
  std::promise<CommandReply> answered;
  std::atomic<int> answers{0};
  {
    Runtime rt(1, 1);
    CommandCall call;
    call.name = "login";
    call.reply = ReplyChannel([&](CommandReply r) {
      if (answers++ == 0) answered.set_value(std::move(r));
    });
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
  EXPECT_EQ(answers.load(), 1);
  EXPECT_THAT(console.texts(),
              ::testing::Contains("[Pelmar] Tarefa interrompida por um erro inesperado: could not start the transfer thread"));
}

}  // namespace
}  // namespace pelmar
