// A page call whose command fails with a system text in Latin-1 bytes: the
// bridge still hands the page one reply it can parse, with the error.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "agent/commands.hpp"
#include "agent/support/command_harness.hpp"
#include "fake_service/fake_service.hpp"
#include "latin1_locale.hpp"
#include "shell/bridge.hpp"

namespace pelmar::shell {
namespace {

using nlohmann::json;

// The page's reply as the bridge sends it, from whichever thread answers.
json page_reply(const pelmar::testing::CommandHarness& h, std::string_view message) {
  // Shared: a late answer may come after the wait gave up.
  auto sent = std::make_shared<std::promise<std::string>>();
  auto reply = sent->get_future();
  dispatch_page_message(message, invoke_handler, h.ctx, [sent](std::string s) { sent->set_value(std::move(s)); });
  if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << message;
    return nullptr;
  }
  return json::parse(reply.get());
}

TEST(BridgeUnderLatin1Locale, FailedFileStepReachesThePageAsItsError) {
  Latin1Locale locale;
  if (!locale.why_unavailable().empty()) GTEST_SKIP() << locale.why_unavailable();
  for (const char* file : {"session.json", "printer.json"}) {
    SCOPED_TRACE(file);
    pelmar::testing::CommandHarness h;
    std::filesystem::create_directory(h.dir.path() / file);
    const std::string message = std::string(file) == "session.json"
                                    ? R"({"name":"logout","args":{}})"
                                    : R"({"name":"set_default_printer","args":{"printer":{"system_name":"Caixa"}}})";
    const json page = page_reply(h, message);
    ASSERT_TRUE(page.is_object());
    EXPECT_EQ(page["ok"], false);
    EXPECT_TRUE(page["error"].get<std::string>().ends_with("É um diretório (os error 21)")) << page.dump();
  }
}

// An asynchronous command answers from its task on the run time: the
// sign-in succeeds at the service and saving the session fails.
TEST(BridgeUnderLatin1Locale, AsynchronousCommandAnswersItsError) {
  Latin1Locale locale;
  if (!locale.why_unavailable().empty()) GTEST_SKIP() << locale.why_unavailable();
  fake::Seed seed;
  seed.accounts.push_back({"ana@example.com", "s3nha", {{"id", "u1"}, {"name", "Ana"}, {"email", "ana@example.com"}}, {}});
  fake::FakeService service(std::move(seed));
  ASSERT_TRUE(service.start());
  pelmar::testing::CommandHarness h;
  h.ctx->api_base_url = service.base_url();
  std::filesystem::create_directory(h.dir.path() / "session.json");
  const json page = page_reply(h, R"({"name":"login","args":{"email":"ana@example.com","password":"s3nha"}})");
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["ok"], false);
  EXPECT_TRUE(page["error"].get<std::string>().ends_with("É um diretório (os error 21)")) << page.dump();
}

}  // namespace
}  // namespace pelmar::shell
