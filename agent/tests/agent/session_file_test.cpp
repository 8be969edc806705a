// session.json: the exact bytes a save writes, and what becomes of its tokens.
// What restoring reads and says is tabled over both stores in
// local_store_file_test.cpp.
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/session_store.hpp"
#include "agent/support/fake_protection.hpp"
#include "core/console.hpp"
#include "temp_dir.hpp"

namespace pelmar {
namespace {

using ::testing::ElementsAre;

// Puts session.json in a fresh folder, with a platform on the fake protection and a capture of the
// console.
class SessionFile : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir.path() / "session.json"; }
  TempDir dir;
  FakeProtection protection;
  Platform platform = platform_with(protection);
  ConsoleCapture console;
};

const UserResponse kUser{"u-1", "Ana", "ana@loja.com"};
const std::string kUserJson = R"({"id":"u-1","name":"Ana","email":"ana@loja.com"})";

// A token that cannot be unprotected (another user's or computer's file, or
// altered bytes): no session, one line with the reason and no token, file kept.
TEST_F(SessionFile, TokenThatCannotBeUnprotectedRestoresNothing) {
  // Shaped like a protected token, but per the expected line the fake protection refuses it as not
  // matching this user's key.
  const std::string foreign = "protected:v1:" + base64_encode("other-key:tok-secret");
  // Only the agent token is bad, yet the whole session is dropped.
  const std::string file = R"({"user_token":"tok-u","agent_token":")" + foreign + R"(","user":)" + kUserJson +
                           R"(,"tenant_id":"t","store_id":"s","agent_id":"a","store_name":"n"})";
  write_all(path(), file);
  auto store = restore_session(path(), platform);
  EXPECT_EQ(session_snapshot(store), std::nullopt);
  // The reason names the agent token and does not include the token's text.
  EXPECT_THAT(console.texts(),
              ElementsAre("[Pelmar] Não foi possível restaurar a sessão: token do agente ilegível: não confere com a "
                          "chave deste usuário",
                          "[Pelmar] Nenhuma sessão salva."));
  EXPECT_EQ(read_all(path()), file);
}

TEST_F(SessionFile, SaveWritesTheExactLayoutWithProtectedTokens) {
  // The "sub" folder does not exist yet, so the save must create it.
  auto store = restore_session(dir.path() / "sub" / "session.json", platform);
  // Only the quote, the backslash, the newline, the tab and \x01 get escaped; ç, / and \x7f are
  // written as they are.
  ASSERT_TRUE(store_session(store, {"tok-u", std::nullopt, {"u-1", "Ana \"A\"\\ \n\t\x01 ç/\x7f", "a@x"}, {}, {}, {}, {}}));
  // Two-space indentation, fixed key order, null for absent values and no trailing newline.
  EXPECT_EQ(read_all(dir.path() / "sub" / "session.json"),
            "{\n"
            "  \"user_token\": \"" + FakeProtection::stored("tok-u") + "\",\n"
            "  \"agent_token\": null,\n"
            "  \"user\": {\n"
            "    \"id\": \"u-1\",\n"
            "    \"name\": \"Ana \\\"A\\\"\\\\ \\n\\t\\u0001 ç/\x7f\",\n"
            "    \"email\": \"a@x\"\n"
            "  },\n"
            "  \"tenant_id\": null,\n"
            "  \"store_id\": null,\n"
            "  \"agent_id\": null,\n"
            "  \"store_name\": null\n"
            "}");
  // Adds the agent token and store fields and saves again, keeping the user token and the user.
  ASSERT_TRUE(update_session_agent(store, "tok-a", "t-1", "s-1", "a-1", "Loja \"1\""));
  EXPECT_EQ(read_all(dir.path() / "sub" / "session.json"),
            "{\n"
            "  \"user_token\": \"" + FakeProtection::stored("tok-u") + "\",\n"
            "  \"agent_token\": \"" + FakeProtection::stored("tok-a") + "\",\n"
            "  \"user\": {\n"
            "    \"id\": \"u-1\",\n"
            "    \"name\": \"Ana \\\"A\\\"\\\\ \\n\\t\\u0001 ç/\x7f\",\n"
            "    \"email\": \"a@x\"\n"
            "  },\n"
            "  \"tenant_id\": \"t-1\",\n"
            "  \"store_id\": \"s-1\",\n"
            "  \"agent_id\": \"a-1\",\n"
            "  \"store_name\": \"Loja \\\"1\\\"\"\n"
            "}");
  // What was written reads back as the same session.
  auto again = restore_session(dir.path() / "sub" / "session.json", platform);
  EXPECT_EQ(session_snapshot(again), session_snapshot(store));
}

// Clear tokens are accepted when restoring, and the next save writes them protected.
TEST_F(SessionFile, ClearTokensAreProtectedAtTheNextSave) {
  write_all(path(), R"({"user_token":"tok-u","agent_token":"tok-a","user":)" + kUserJson +
                        R"(,"tenant_id":"t","store_id":"s","agent_id":"a","store_name":"n"})");
  auto store = restore_session(path(), platform);
  ASSERT_EQ(session_snapshot(store)->agent_token, "tok-a");
  ASSERT_TRUE(save_session(store));
  std::string text = read_all(path());
  // No "tok-" text is left, so neither token remains in clear, while the protected form of the
  // agent token is there.
  EXPECT_EQ(text.find("tok-"), std::string::npos) << text;
  EXPECT_NE(text.find(FakeProtection::stored("tok-a")), std::string::npos);
  EXPECT_EQ(session_snapshot(restore_session(path(), platform)), session_snapshot(store));
}

}  // namespace
}  // namespace pelmar
