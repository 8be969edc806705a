// A keyring that cannot be reached at start-up (not running yet, locked, not
// answering) is a passing condition: the saved session waits for it and is
// restored at the next command or worker pass; a token that the keyring
// refuses is unreadable as before.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/session_store.hpp"
#include "core/console.hpp"
#include "support/command_harness.hpp"
#include "support/fake_protection.hpp"
#include "temp_dir.hpp"

namespace pelmar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kWaitLine =
    "[Pelmar] Chaveiro do sistema indisponível: a sessão salva será restaurada quando ele responder.";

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

}  // namespace
}  // namespace pelmar
