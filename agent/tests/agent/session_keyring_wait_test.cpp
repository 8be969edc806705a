// A keyring that cannot be reached at start-up (not running yet, locked, not
// answering) is a passing condition: the saved session waits for it and is
// restored at the next command or worker pass; a token that the keyring
// refuses is unreadable as before.
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/session_store.hpp"
#include "core/console.hpp"
#include "support/command_harness.hpp"
#include "support/fake_protection.hpp"
#include "temp_dir.hpp"

namespace pelmar {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;
using namespace std::chrono_literals;

constexpr const char* kWaitLine =
    "[Pelmar] Chaveiro do sistema indisponível: a sessão salva será restaurada quando ele responder.";

// Opened once; whoever waits on it is held until then.
class Gate {
 public:
  void open() {
    if (!opened_.exchange(true)) promise_.set_value();
  }
  void wait() const { future_.wait(); }
  bool wait_for(std::chrono::seconds limit) const { return future_.wait_for(limit) == std::future_status::ready; }

 private:
  std::atomic<bool> opened_{false};
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// Lets a stuck look-up go when the test ends, also by a failed assertion,
// before the threads that wait for it are joined.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.open(); }
};

class KeyringWait : public ::testing::Test {
 protected:
  void write_session(const std::string& user_token) {
    std::ofstream(path) << R"({"user_token":")" << user_token << R"(","agent_token":")"
                        << FakeProtection::stored("agent-tok")
                        << R"(","user":{"id":"u","name":"Ana","email":"a@x"},"tenant_id":"t","store_id":"s",)"
                        << R"("agent_id":"a","store_name":"n"})";
  }
  TempDir dir;
  std::filesystem::path path = dir.path() / "session.json";
  FakeProtection protection;
  ConsoleCapture console;
  const InternalSession saved{"user-tok", "agent-tok", {"u", "Ana", "a@x"}, "t", "s", "a", "n"};
};

TEST_F(KeyringWait, TheSavedSessionWaitsForTheKeyringAndIsSaidOnce) {
  write_session(FakeProtection::stored("user-tok"));
  protection.unreachable = true;
  auto store = restore_session(path, platform_with(protection));
  EXPECT_EQ(session_snapshot(store), std::nullopt);
  retry_waiting_session(store);  // still unreachable: nothing more said
  EXPECT_THAT(console.texts(), ElementsAre(kWaitLine));

  protection.unreachable = false;
  retry_waiting_session(store);
  EXPECT_EQ(session_snapshot(store), saved);
  retry_waiting_session(store);  // restored once
  EXPECT_THAT(console.texts(), ElementsAre(kWaitLine, "[Pelmar] Sessão restaurada.",
                                           "[Pelmar] Print Agent registrado e token do agente restaurado."));
}

TEST_F(KeyringWait, ATokenTheKeyringRefusesIsUnreadableOnceItAnswers) {
  write_session("protected:v1:" + base64_encode("not sealed here"));
  protection.unreachable = true;
  auto store = restore_session(path, platform_with(protection));
  protection.unreachable = false;
  retry_waiting_session(store);
  retry_waiting_session(store);
  EXPECT_EQ(session_snapshot(store), std::nullopt);
  EXPECT_THAT(console.texts(),
              ElementsAre(kWaitLine,
                          "[Pelmar] Não foi possível restaurar a sessão: token do usuário ilegível: não confere com a "
                          "chave deste usuário",
                          "[Pelmar] Nenhuma sessão salva."));
}

TEST_F(KeyringWait, ASignInOrSignOutMeanwhileWins) {
  write_session(FakeProtection::stored("user-tok"));
  protection.unreachable = true;
  auto store = restore_session(path, platform_with(protection));
  InternalSession fresh{"new-user-tok", std::nullopt, {"u2", "Bia", "b@x"}, {}, {}, {}, {}};
  ASSERT_TRUE(store_session(store, fresh));
  protection.unreachable = false;
  retry_waiting_session(store);
  EXPECT_EQ(session_snapshot(store), fresh);

  write_session(FakeProtection::stored("user-tok"));
  protection.unreachable = true;
  auto signed_out = restore_session(path, platform_with(protection));
  ASSERT_TRUE(clear_session(signed_out));
  protection.unreachable = false;
  retry_waiting_session(signed_out);
  EXPECT_EQ(session_snapshot(signed_out), std::nullopt);
}

// The page's next command finds the session once the keyring answers.
TEST_F(KeyringWait, ThePagesNextCommandTriesAgain) {
  write_session(FakeProtection::stored("user-tok"));
  protection.unreachable = true;
  testing::CommandHarness h;
  h.ctx->platform = platform_with(protection);
  h.ctx->session = restore_session(path, h.ctx->platform);
  auto before = h.call("get_session");
  ASSERT_TRUE(before.reply && before.reply->ok);
  EXPECT_NE(before.reply->text.find("\"authenticated\":false"), std::string::npos) << before.reply->text;
  protection.unreachable = false;
  auto after = h.call("get_session");
  ASSERT_TRUE(after.reply && after.reply->ok);
  EXPECT_NE(after.reply->text.find("\"authenticated\":true"), std::string::npos) << after.reply->text;
}

// A look-up stuck in the keyring (an unlock prompt on screen, a daemon that
// does not answer) holds only the thread that runs it: the page's status poll
// is answered meanwhile, get_session is taken at once and answered when the
// look-up ends, and no second look-up piles up behind the first.
TEST_F(KeyringWait, PageCallsDoNotWaitOnAStuckLookUp) {
  write_session(FakeProtection::stored("user-tok"));
  testing::CommandHarness h;
  h.protection.unreachable = true;
  h.ctx->session = restore_session(path, h.ctx->platform);
  const SessionStore store = *h.ctx->session;

  Gate in_look_up;
  Gate release;
  h.protection.unreachable = false;
  h.protection.unprotect_calls = 0;
  h.protection.on_unprotect = [&] {
    in_look_up.open();
    release.wait();
  };
  std::future<void> worker;
  std::future<testing::CommandHarness::Outcome> status;
  std::future<bool> handled;
  OpenOnExit unstick{release};

  // The worker's pass tries the keyring again and is held there.
  worker = std::async(std::launch::async, [store] { retry_waiting_session(store); });
  ASSERT_TRUE(in_look_up.wait_for(10s));

  status = std::async(std::launch::async, [&h] { return h.call("get_worker_status"); });
  ASSERT_EQ(status.wait_for(10s), std::future_status::ready) << "the status call waited on the keyring";
  auto polled = status.get();
  ASSERT_TRUE(polled.reply);
  EXPECT_TRUE(polled.reply->ok) << polled.reply->text;

  auto reply = std::make_shared<std::promise<CommandReply>>();
  auto answer = reply->get_future();
  handled = std::async(std::launch::async, [&h, reply] {
    CommandCall call;
    call.name = "get_session";
    call.reply = ReplyChannel([reply](CommandReply r) { reply->set_value(std::move(r)); });
    return invoke_handler(h.ctx, call);
  });
  ASSERT_EQ(handled.wait_for(10s), std::future_status::ready) << "get_session waited on the keyring";
  EXPECT_TRUE(handled.get());
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "answered before the keyring did";

  release.open();
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  auto summary = answer.get();
  EXPECT_TRUE(summary.ok);
  EXPECT_NE(summary.text.find("\"authenticated\":true"), std::string::npos) << summary.text;
  worker.get();
  EXPECT_EQ(h.protection.unprotect_calls, 2);  // each token once
  EXPECT_THAT(console.texts(), ElementsAre(kWaitLine, "[Pelmar] Sessão restaurada.",
                                           "[Pelmar] Print Agent registrado e token do agente restaurado."));
}

// A sign-out made while the look-up is stuck is answered at once and wins
// over what the keyring says afterwards.
TEST_F(KeyringWait, ASignOutDuringAStuckLookUpWins) {
  write_session(FakeProtection::stored("user-tok"));
  testing::CommandHarness h;
  h.protection.unreachable = true;
  h.ctx->session = restore_session(path, h.ctx->platform);
  const SessionStore store = *h.ctx->session;

  Gate in_look_up;
  Gate release;
  h.protection.unreachable = false;
  h.protection.on_unprotect = [&] {
    in_look_up.open();
    release.wait();
  };
  std::future<void> worker;
  std::future<testing::CommandHarness::Outcome> logout;
  OpenOnExit unstick{release};
  worker = std::async(std::launch::async, [store] { retry_waiting_session(store); });
  ASSERT_TRUE(in_look_up.wait_for(10s));
  logout = std::async(std::launch::async, [&h] { return h.call("logout"); });
  ASSERT_EQ(logout.wait_for(10s), std::future_status::ready) << "logout waited on the keyring";
  EXPECT_EQ(logout.get().reply, testing::ok("null"));

  release.open();
  worker.get();
  EXPECT_EQ(session_snapshot(store), std::nullopt);
  EXPECT_FALSE(session_waits_for_keyring(store));
  EXPECT_THAT(console.texts(), ElementsAre(kWaitLine, "[Pelmar] Sessão removida."));
}

// Only get_session and the worker's passes try the keyring again: a call
// that the dispatcher does not know or refuses, and the status poll, leave
// the waiting session as it is.
TEST_F(KeyringWait, OtherCallsDoNotTryTheKeyring) {
  const std::pair<std::string, nlohmann::json> calls[] = {
      {"get_Session", nlohmann::json::object()},
      {"get_session ", nlohmann::json::object()},
      {"login", {{"email", "a@x"}}},
      {"set_default_printer", nlohmann::json::object()},
      {"get_worker_status", nlohmann::json::object()},
  };
  for (const auto& [name, args] : calls) {
    write_session(FakeProtection::stored("user-tok"));
    testing::CommandHarness h;
    h.protection.unreachable = true;
    h.ctx->session = restore_session(path, h.ctx->platform);
    h.protection.unreachable = false;
    h.protection.unprotect_calls = 0;
    h.call(name, args);
    EXPECT_EQ(h.protection.unprotect_calls, 0) << name;
    EXPECT_EQ(session_snapshot(*h.ctx->session), std::nullopt) << name;
  }
  EXPECT_THAT(console.texts(), Each(Eq(kWaitLine)));
}

// Whether the keyring was out of reach is told by the kind of the error, not
// by its words.
TEST_F(KeyringWait, TheKindOfTheErrorDecidesNotItsWords) {
  write_session(FakeProtection::stored("user-tok"));
  protection.unreachable = true;
  protection.unreachable_text = "o serviço não respondeu";
  auto waiting = restore_session(path, platform_with(protection));
  EXPECT_EQ(session_snapshot(waiting), std::nullopt);
  EXPECT_THAT(console.texts(), ElementsAre(kWaitLine));

  console.clear();
  write_session("protected:v1:" + base64_encode("not sealed here"));
  protection.unreachable = false;
  protection.refusal_text = "chaveiro do sistema indisponível: não confere";
  auto refused = restore_session(path, platform_with(protection));
  retry_waiting_session(refused);
  EXPECT_EQ(session_snapshot(refused), std::nullopt);
  EXPECT_THAT(console.texts(),
              ElementsAre("[Pelmar] Não foi possível restaurar a sessão: token do usuário ilegível: chaveiro do "
                          "sistema indisponível: não confere",
                          "[Pelmar] Nenhuma sessão salva."));
}

}  // namespace
}  // namespace pelmar
