// session.json with the real system protection (the private keyring that the
// test scripts start).
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform.hpp"

#include "agent/session_store.hpp"
#include "core/console.hpp"
#include "temp_dir.hpp"
#include "test_services.hpp"

namespace pelmar {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The tests in this fixture build their platform with make_platform(), not a fake, so the tokens
// are sealed and unsealed by the system's own protection.
class SessionKeyring : public ::testing::Test {
 protected:
  void SetUp() override { PELMAR_NEEDS(keyring); }
  std::filesystem::path path() const { return dir.path() / "session.json"; }
  TempDir dir;
  ConsoleCapture console;
  // Both tokens contain "secret-token", so a single search of the saved file for that substring
  // checks that neither token was written in plain text.
  const InternalSession registered{"user-secret-token", "agent-secret-token", {"u", "Ana", "a@x"}, "t", "s", "a", "n"};
};

TEST_F(SessionKeyring, TokensAreStoredProtectedAndRestored) {
  auto store = restore_session(path(), make_platform());
  ASSERT_TRUE(store_session(store, registered));
  ASSERT_TRUE(save_session(store));
  std::string text = read_all(path());
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  // Each token field has to begin with the "protected:v1:" prefix, which shows that both tokens
  // went through the protection before being written.
  EXPECT_NE(text.find("\"user_token\": \"protected:v1:"), std::string::npos) << text;
  EXPECT_NE(text.find("\"agent_token\": \"protected:v1:"), std::string::npos) << text;

  console.clear();
  auto restored = restore_session(path(), make_platform());
  EXPECT_EQ(session_snapshot(restored), registered);
  // There are two lines here because the session carries an agent token: one line for the session
  // and one for the restored agent token.
  EXPECT_THAT(console.texts(), ElementsAre("[Pelmar] Sessão restaurada.",
                                           "[Pelmar] Print Agent registrado e token do agente restaurado."));
}

TEST_F(SessionKeyring, TamperedTokenIsRefusedWithOneReason) {
  auto store = restore_session(path(), make_platform());
  // store_session writes the file by itself, so there is already something on disk to tamper with
  // without calling save_session.
  ASSERT_TRUE(store_session(store, registered));
  std::string text = read_all(path());
  // Change one character inside the sealed agent token.
  auto at = text.find("\"agent_token\": \"protected:v1:");
  ASSERT_NE(at, std::string::npos);
  // An offset of 20 characters past the prefix falls inside the encoded sealed value. Swapping
  // between 'A' and 'B' changes that character whatever it was before.
  at += std::string_view("\"agent_token\": \"protected:v1:").size() + 20;
  text[at] = text[at] == 'A' ? 'B' : 'A';
  // Binary mode keeps the bytes exactly as they are in text, which the file comparison at the end
  // depends on.
  std::ofstream(path(), std::ios::binary) << text;

  console.clear();
  auto restored = restore_session(path(), make_platform());
  EXPECT_EQ(session_snapshot(restored), std::nullopt);
  ASSERT_THAT(console.texts(),
              ElementsAre(StartsWith("[Pelmar] Não foi possível restaurar a sessão: token do agente ilegível: "),
                          "[Pelmar] Nenhuma sessão salva."));
  EXPECT_EQ(console.texts()[0].find("secret-token"), std::string::npos);
  // A refused token makes the restore drop the whole session, keep the token out of the reason it
  // prints, and leave the file untouched.
  EXPECT_EQ(read_all(path()), text);
}

}  // namespace
}  // namespace pelmar
