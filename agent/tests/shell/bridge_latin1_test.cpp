// A page call whose command fails with a system text in Latin-1 bytes: the
// bridge still hands the page one reply it can parse, with the error.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "agent/commands.hpp"
#include "agent/support/command_harness.hpp"
#include "latin1_locale.hpp"
#include "shell/bridge.hpp"

namespace pelmar::shell {
namespace {

using nlohmann::json;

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
    std::promise<std::string> sent;
    auto reply = sent.get_future();
    dispatch_page_message(message, invoke_handler, h.ctx, [&](std::string s) { sent.set_value(std::move(s)); });
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const json page = json::parse(reply.get());
    EXPECT_EQ(page["ok"], false);
    EXPECT_TRUE(page["error"].get<std::string>().ends_with("É um diretório (os error 21)")) << page.dump();
  }
}

}  // namespace
}  // namespace pelmar::shell
