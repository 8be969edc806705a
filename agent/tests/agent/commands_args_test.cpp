/*
 * Checks how page commands refuse bad input. Each call goes through CommandHarness, which reports
 * whether a command handled the call, the reply it gave and how many times it answered. Argument
 * errors carry a fixed text that names the key and the command, and the first bad argument in
 * order is the one reported. A raw byte body fails any command that takes arguments. A missing
 * managed state is reported only after the arguments pass, and a name that matches no command is
 * left unhandled.
 */
#include <gtest/gtest.h>

#include "agent/commands.hpp"
#include "core/console.hpp"
#include "support/command_harness.hpp"

namespace pelmar {
namespace {

using namespace pelmar::testing;
using nlohmann::json;

// One refused call: the command name, its JSON arguments and the exact error text expected in
// reply.
struct ArgCase {
  const char* command;
  json args;
  std::string error;
};

TEST(CommandArgs, RefusedArgumentsAnswerTheShellText) {
  const std::vector<ArgCase> cases = {
      {"login", json::object(), "invalid args `email` for command `login`: command login missing required key email"},
      {"login", {{"email", "a@b.c"}},
       "invalid args `password` for command `login`: command login missing required key password"},
      // Arguments are taken in order: the first refusal wins.
      {"login", {{"email", 5}}, "invalid args `email` for command `login`: invalid type: integer `5`, expected a string"},
      {"login", {{"email", nullptr}, {"password", "x"}},
       "invalid args `email` for command `login`: invalid type: null, expected a string"},
      {"login", {{"Email", "a@b.c"}, {"password", "x"}},
       "invalid args `email` for command `login`: command login missing required key email"},
      {"register_agent", {{"storeId", 12}, {"name", "Caixa"}},
       "invalid args `storeId` for command `register_agent`: invalid type: integer `12`, expected a string"},
      {"register_agent", {{"storeId", "s1"}},
       "invalid args `name` for command `register_agent`: command register_agent missing required key name"},
      {"register_agent", {{"storeId", "s1"}, {"name", "Caixa"}, {"deviceName", true}},
       "invalid args `deviceName` for command `register_agent`: invalid type: boolean `true`, expected a string"},
      {"register_agent", {{"storeId", "s1"}, {"name", "Caixa"}, {"os", 1.5}},
       "invalid args `os` for command `register_agent`: invalid type: floating point `1.5`, expected a string"},
      {"register_agent", {{"storeId", "s1"}, {"name", "Caixa"}, {"appVersion", json::array()}},
       "invalid args `appVersion` for command `register_agent`: invalid type: sequence, expected a string"},
      {"register_agent", {{"storeId", "s1"}, {"name", json::object()}},
       "invalid args `name` for command `register_agent`: invalid type: map, expected a string"},
      {"test_printer", json::object(),
       "invalid args `printer` for command `test_printer`: command test_printer missing required key printer"},
      {"set_default_printer", json::object(),
       "invalid args `printer` for command `set_default_printer`: command set_default_printer missing required key "
       "printer"},
  };
  // One harness serves every case, so no case may leave state that changes the next case's reply.
  CommandHarness h;
  ConsoleCapture console;
  for (const auto& c : cases) {
    // Failure output is labelled with the command and its arguments as dumped JSON.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto out = h.call(c.command, c.args);
    EXPECT_TRUE(out.handled);
    EXPECT_EQ(out.reply, err(c.error));
    // Each refusal answers exactly once.
    EXPECT_EQ(out.answers, 1);
  }
  // Refused arguments write nothing to the console.
  EXPECT_TRUE(console.lines().empty());
}

TEST(CommandArgs, OptionalTextsMayBeNullOrAbsent) {
  // With valid arguments and no session the command reaches its own first step.
  CommandHarness h;
  // A null deviceName counts as absent, so the arguments pass and the command fails at its own
  // session check instead.
  auto out = h.call("register_agent", {{"storeId", "s1"}, {"name", "Caixa"}, {"deviceName", nullptr}});
  EXPECT_EQ(out.reply, err("Usuário não autenticado"));
}

TEST(CommandArgs, RawBodyRefusesEveryArgumentButNotArgumentFreeCommands) {
  CommandHarness h;
  // A raw body is refused at the first required key, whatever its bytes; the "{}" below is refused
  // the same way, because a raw body is never read as JSON.
  EXPECT_EQ(h.call_raw("login", "\x01\x02").reply,
            err("invalid args `email` for command `login`: command login expected a value for key email but the call "
                "carried a raw byte body"));
  EXPECT_EQ(h.call_raw("set_default_printer", "{}").reply,
            err("invalid args `printer` for command `set_default_printer`: command set_default_printer expected a "
                "value for key printer but the call carried a raw byte body"));
  // Commands that take no arguments ignore the body: get_default_printer answers null and
  // list_stores reaches its session check.
  EXPECT_EQ(h.call_raw("get_default_printer", "{}").reply, ok("null"));
  EXPECT_EQ(h.call_raw("list_stores", "").reply, err("Usuário não autenticado"));
}

TEST(CommandArgs, UnregisteredStateIsRefusedAfterTheArguments) {
  CommandHarness h;
  // Resetting the harness pointer leaves the command with no managed session.
  h.ctx->session.reset();
  EXPECT_EQ(h.call("get_session").reply, err("state not managed for field `session` on command `get_session`"));
  // Argument checks run first, so a login without an email still reports the email, not the
  // missing state.
  EXPECT_EQ(h.call("login", json::object()).reply,
            err("invalid args `email` for command `login`: command login missing required key email"));
  EXPECT_EQ(h.call("login", {{"email", "a"}, {"password", "b"}}).reply,
            err("state not managed for field `session` on command `login`"));
  // logout takes the session before the status.
  h.ctx->status.reset();
  // logout fails on the session even though the status is gone too, which shows the order in which
  // it takes its states.
  EXPECT_EQ(h.call("logout").reply, err("state not managed for field `session` on command `logout`"));
  EXPECT_EQ(h.call("get_worker_status").reply,
            err("state not managed for field `status` on command `get_worker_status`"));
  h.ctx->settings.reset();
  EXPECT_EQ(h.call("clear_default_printer").reply,
            err("state not managed for field `settings` on command `clear_default_printer`"));
}

TEST(CommandArgs, UnknownNamesAreLeftToTheShell) {
  CommandHarness h;
  // Name lookup is exact: a change of case, a leading or trailing space, a plural or an empty name
  // all fail to match.
  for (const char* name : {"get_Session", "list_printers ", "Login", "get_sessions", "", " logout"}) {
    SCOPED_TRACE(name);
    auto out = h.call(name);
    EXPECT_FALSE(out.handled);
    // An unhandled call carries no reply at all; the not-found text is left to the shell.
    EXPECT_FALSE(out.reply);
  }
  EXPECT_EQ(command_not_found_text("get_Session"), "Command get_Session not found");
  // The name is inserted verbatim, so its trailing space shows up as two spaces before "not
  // found".
  EXPECT_EQ(command_not_found_text("list_printers "), "Command list_printers  not found");
}

}  // namespace
}  // namespace pelmar
