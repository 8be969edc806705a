// One page message through the bridge to a scripted command handler.
#include "shell/bridge.hpp"

#include "scripted_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace pelmar::shell {
namespace {

using nlohmann::json;

// Collects every string the bridge passes to its send callback before dispatch_page_message
// returns, since the scripted echo and boom commands reply in line. Exactly one reply is expected;
// with none, a null JSON is returned so the comparisons fail instead of reading an empty vector.
json page_reply(std::string_view message) {
  std::vector<std::string> sent;
  // The context is null because scripted_commands never reads its context parameter.
  dispatch_page_message(message, scripted_commands, nullptr, [&](std::string s) { sent.push_back(std::move(s)); });
  EXPECT_EQ(sent.size(), 1u) << message;
  return sent.empty() ? json() : json::parse(sent.front());
}

// Each page message is paired with the whole reply object. Unknown names such as x or get_Session
// give "Command <name> not found". Arguments that are a number, an array or absent are refused
// before the handler runs, and the error names the type that was found, down to "none".
TEST(Bridge, RepliesAsThePageReadsThem) {
  struct Case {
    std::string message;
    json reply;
  };
  const Case cases[] = {
      {R"({"name":"echo","args":{"printer":{"paper_width_mm":80},"b":[1,"é"]}})",
       {{"ok", true}, {"value", {{"printer", {{"paper_width_mm", 80}}}, {"b", {1, "é"}}}}}},
      {R"({"name":"echo","args":{}})", {{"ok", true}, {"value", json::object()}}},
      {R"({"name":"boom","args":{}})", {{"ok", false}, {"error", kBoomText}}},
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

// Every message here must come back with ok false and an error containing "invalid command
// message", whether it is empty, broken, the wrong shape or carries an embedded NUL. The sv
// literals keep those NULs in the view's length.
TEST(Bridge, UnreadableMessageIsRefusedNotCrashed) {
  using namespace std::string_view_literals;
  // A NUL after a whole command, or inside one, is part of the message, not its end.
  for (std::string_view bad : {""sv, "{"sv, "[]"sv, R"({"args":{}})"sv, R"({"name":7,"args":{}})"sv, "\"echo\""sv,
                               "{\"name\":\"echo\",\"args\":{}}\0"sv, "{\"name\":\"echo\",\"args\":{}}\0}"sv,
                               "{\"name\":\"echo\",\"args\":{\"s\":\"a\0b\"}}"sv}) {
    auto reply = page_reply(bad);
    EXPECT_EQ(reply["ok"], false) << bad;
    EXPECT_NE(reply["error"].get<std::string>().find("invalid command message"), std::string::npos) << bad;
  }
}

// Nested arrays `depth` deep inside the arguments; the envelope object is the first level.
std::string nested_args(int depth, std::string_view inner = "") {
  // For depth 64 this emits 62 opening brackets, and the envelope and args objects supply the
  // other two levels. The optional inner text sits at the innermost level.
  return R"({"name":"echo","args":{"a":)" + std::string(depth - 2, '[') + std::string(inner) +
         std::string(depth - 2, ']') + "}}";
}

// Same count with objects: the envelope, 62 {"a": wrappers (the first is the args value) and the
// innermost {} make 64 levels for depth 64.
std::string nested_objects(int depth) {
  std::string open, close;
  // The comma operator extends both strings in one statement.
  for (int i = 0; i < depth - 2; ++i) open += R"({"a":)", close += "}";
  return R"({"name":"echo","args":)" + open + "{}" + close + "}";
}

// A message of exactly `bytes` bytes: a string argument padded to that size.
std::string message_of_size(std::size_t bytes) {
  // The head is 28 bytes and the tail 3, so message_of_size(1024 * 1024) pads with 1048545 x's.
  // Sizes below 31 bytes are not supported.
  const std::string head = R"({"name":"echo","args":{"s":")", tail = "\"}}";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// The 1 MiB limit is inclusive and so is the 64-level limit. The 2 MiB run of brackets gets the
// size error and the unterminated 500000 brackets get the depth error, not a parse error, so both
// checks run before parsing. Brackets inside strings and escaped quotes must not count as levels.
TEST(Bridge, OversizedOrTooDeepMessagesAreRefusedBeforeParsing) {
  const std::string too_big = "Comando recusado: a mensagem da página passa de 1 MiB.";
  const std::string too_deep = "Comando recusado: a mensagem da página passa de 64 níveis de aninhamento.";
  struct Case {
    std::string name;
    std::string message;
    std::optional<std::string> error;  // none: the command answers
  };
  const Case cases[] = {
      {"exactly 1 MiB", message_of_size(1024 * 1024), std::nullopt},
      {"1 MiB and one byte", message_of_size(1024 * 1024 + 1), too_big},
      // Refused on its size alone, never read as a broken message.
      {"over 1 MiB and unreadable", "{" + std::string(2 * 1024 * 1024, '['), too_big},
      {"64 levels", nested_args(64), std::nullopt},
      {"65 levels", nested_args(65), too_deep},
      {"64 levels of objects", nested_objects(64), std::nullopt},
      {"65 levels of objects", nested_objects(65), too_deep},
      {"deep and unterminated", std::string(500'000, '['), too_deep},
      // Brackets inside texts are not levels, escaped quotes do not end a text.
      {"brackets in a text", R"({"name":"echo","args":{"t":")" + std::string(100, '[') + R"(\"[{"}})",
       std::nullopt},
      {"64 levels after a text with quotes", nested_args(64, R"("a\"[\\")"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto reply = page_reply(c.message);
    if (c.error) {
      // Refusals are compared as the whole reply, so no extra fields may appear.
      EXPECT_EQ(reply, json({{"ok", false}, {"error", *c.error}})) << c.name;
    } else {
      // The dump is cut to 300 characters because an accepted 1 MiB message is echoed back whole.
      EXPECT_EQ(reply["ok"], true) << c.name << ": " << reply.dump().substr(0, 300);
    }
  }
}

// The injected script must define __PELMAR_SHELL__ with value true and __PELMAR_INVOKE__, and it
// must post through the messageHandlers entry named by kBridgeHandler.
TEST(Bridge, InjectedScriptDefinesTheTwoGlobals) {
  const std::string script = bridge_script();
  EXPECT_NE(script.find("\"__PELMAR_SHELL__\", { value: true }"), std::string::npos);
  EXPECT_NE(script.find("\"__PELMAR_INVOKE__\""), std::string::npos);
  EXPECT_NE(script.find(std::string("messageHandlers.") + kBridgeHandler), std::string::npos);
}

}  // namespace
}  // namespace pelmar::shell
