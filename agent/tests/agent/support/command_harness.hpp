#pragma once
// Calls commands the way the shell does and waits for their single answer.
#include <chrono>
#include <atomic>
#include <future>
#include <ostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/commands.hpp"
#include "agent/support/fake_protection.hpp"
#include "platform/platform.hpp"
#include "runtime/runtime.hpp"
#include "temp_dir.hpp"

namespace pelmar {
inline void PrintTo(const CommandReply& r, std::ostream* os) { *os << (r.ok ? "ok " : "error ") << r.text; }
}  // namespace pelmar

namespace pelmar::testing {

// A context on this system's platform with all three states, empty, their
// files in a temporary folder. A test may put fakes into ctx->platform
// before its first call. Tokens are sealed by a fake: the keyring is shared
// by the whole test run, and its own tests cover it.
struct CommandHarness {
  CommandHarness() : runtime(2, 2) {
    auto c = std::make_shared<AgentContext>();
    c->runtime = &runtime;
    c->platform = platform_with(protection);
    c->api_base_url = "http://127.0.0.1:9";  // nothing listens: any request would fail
    c->session =
        SessionStore(std::make_shared<SessionStore::State>(std::nullopt, dir.path() / "session.json", c->platform));
    c->status = new_worker_status();
    c->settings = PrinterSettingsStore(
        std::make_shared<PrinterSettingsStore::State>(std::nullopt, dir.path() / "printer.json", c->platform));
    ctx = c;
  }

  struct Outcome {
    bool handled = false;
    std::optional<CommandReply> reply;  // empty when nothing answered in time
    int answers = 0;
  };

  // Invokes and waits for the answer (asynchronous commands included). The
  // arguments travel as text and are parsed again, as the shell receives them.
  Outcome call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return call_with(name, nlohmann::json::parse(args.dump()));
  }
  Outcome call_raw(const std::string& name, std::string bytes) { return call_with(name, RawBody{std::move(bytes)}); }

  FakeProtection protection;
  TempDir dir;
  Runtime runtime;
  std::shared_ptr<AgentContext> ctx;

 private:
  Outcome call_with(const std::string& name, std::variant<nlohmann::json, RawBody> args) {
    struct Shared {
      std::promise<CommandReply> done;
      std::atomic<int> answers{0};
    };
    auto shared = std::make_shared<Shared>();
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.reply = ReplyChannel([shared](CommandReply r) {
      if (shared->answers++ == 0) shared->done.set_value(std::move(r));
    });
    Outcome out;
    out.handled = invoke_handler(ctx, c);
    if (!out.handled) {
      EXPECT_TRUE(c.reply.open()) << "an unknown command must leave the call to the shell";
      return out;
    }
    auto f = shared->done.get_future();
    if (f.wait_for(std::chrono::seconds(30)) == std::future_status::ready) out.reply = f.get();
    out.answers = shared->answers.load();
    return out;
  }
};

inline CommandReply ok(std::string json) { return {true, std::move(json)}; }
inline CommandReply err(std::string text) { return {false, std::move(text)}; }

}  // namespace pelmar::testing
