// One page message through the bridge to a scripted command handler.
#include "shell/bridge.hpp"

#include "scripted_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pelmar::shell {
namespace {

using nlohmann::json;

json page_reply(std::string_view message) {
  std::vector<std::string> sent;
  dispatch_page_message(message, scripted_commands, nullptr, [&](std::string s) { sent.push_back(std::move(s)); });
  EXPECT_EQ(sent.size(), 1u) << message;
  return sent.empty() ? json() : json::parse(sent.front());
}

TEST(Bridge, RepliesAsThePageReadsThem) {
  struct Case {
    std::string message;
    json reply;
  };
  const Case cases[] = {
      {R"({"name":"echo","args":{"printer":{"paper_width_mm":80},"b":[1,"é"]}})",
       {{"ok", true}, {"value", {{"printer", {{"paper_width_mm", 80}}}, {"b", {1, "é"}}}}}},
      {R"({"name":"echo","args":{}})", {{"ok", true}, {"value", json::object()}}},
      {R"({"name":"boom","args":{}})", {{"ok", false}, {"error", BOOM_TEXT}}},
      {R"({"name":"x","args":{}})", {{"ok", false}, {"error", "Command x not found"}}},
      {R"({"name":"get_Session","args":{}})", {{"ok", false}, {"error", "Command get_Session not found"}}},
      {R"({"name":"echo","args":5})",
       {{"ok", false}, {"error", "invalid args for command `echo`: the arguments must be a JSON object, found number"}}},
      {R"({"name":"echo","args":[1]})",
       {{"ok", false}, {"error", "invalid args for command `echo`: the arguments must be a JSON object, found array"}}},
      {R"({"name":"echo"})",
       {{"ok", false}, {"error", "invalid args for command `echo`: the arguments must be a JSON object, found none"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(page_reply(c.message), c.reply) << c.message;
}

TEST(Bridge, UnreadableMessageIsRefusedNotCrashed) {
  for (std::string_view bad : {"", "{", "[]", R"({"args":{}})", R"({"name":7,"args":{}})", "\"echo\""}) {
    auto reply = page_reply(bad);
    EXPECT_EQ(reply["ok"], false) << bad;
    EXPECT_NE(reply["error"].get<std::string>().find("invalid command message"), std::string::npos) << bad;
  }
}

TEST(Bridge, InjectedScriptDefinesTheTwoGlobals) {
  const std::string script = bridge_script();
  EXPECT_NE(script.find("\"__PELMAR_SHELL__\", { value: true }"), std::string::npos);
  EXPECT_NE(script.find("\"__PELMAR_INVOKE__\""), std::string::npos);
  EXPECT_NE(script.find(std::string("messageHandlers.") + BRIDGE_HANDLER), std::string::npos);
}

}  // namespace
}  // namespace pelmar::shell
