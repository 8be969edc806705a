// session.json: what restoring reads (and says), and the exact bytes a save writes.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/session_store.hpp"
#include "agent/support/fake_protection.hpp"
#include "core/console.hpp"
#include "support/within_time.hpp"
#include "temp_dir.hpp"

namespace pelmar {
namespace {

using ::testing::ElementsAre;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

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

struct RestoreCase {
  const char* name;
  std::string file;  // written as session.json
  std::optional<InternalSession> session;
  std::vector<std::string> lines;
};

TEST_F(SessionFile, RestoresWhatTheFileHolds) {
  const InternalSession signed_in{"tok-u", std::nullopt, kUser, {}, {}, {}, {}};
  const InternalSession registered{"tok-u", "tok-a", kUser, "t-1", "s-1", "a-1", "Loja Centro"};
  const std::string sealed_u = FakeProtection::stored("tok-u");
  const std::string sealed_a = FakeProtection::stored("tok-a");
  const std::string none = "[Pelmar] Nenhuma sessão salva.";
  const std::string restored = "[Pelmar] Sessão restaurada.";
  auto failed = [](std::string why) { return "[Pelmar] Não foi possível restaurar a sessão: " + why; };

  const RestoreCase cases[] = {
      {"empty", "", std::nullopt, {failed("EOF while parsing a value at line 1 column 0"), none}},
      {"blank", " \n ", std::nullopt, {failed("EOF while parsing a value at line 2 column 1"), none}},
      {"signed in, clear token", R"({"user_token":"tok-u","user":)" + kUserJson + "}", signed_in, {restored}},
      {"signed in, protected token", R"({"user_token":")" + sealed_u + R"(","user":)" + kUserJson + "}",
       signed_in, {restored}},
      {"registered",
       R"({"user_token":")" + sealed_u + R"(","agent_token":")" + sealed_a + R"(","user":)" + kUserJson +
           R"(,"tenant_id":"t-1","store_id":"s-1","agent_id":"a-1","store_name":"Loja Centro"})",
       registered,
       {restored, "[Pelmar] Print Agent registrado e token do agente restaurado."}},
      {"agent without token",
       R"({"user_token":"tok-u","agent_token":null,"user":)" + kUserJson + R"(,"agent_id":"a-1"})",
       InternalSession{"tok-u", std::nullopt, kUser, {}, {}, "a-1", {}},
       {restored, "[Pelmar] Print Agent registrado, mas sem token do agente salvo."}},
      {"extra key", R"({"theme":{"x":[1,2]},"user_token":"tok-u","user":)" + kUserJson + "}", signed_in, {restored}},
      {"without user", R"({"user_token":"tok-u"})", std::nullopt,
       {failed("missing field `user` at line 1 column 22"), none}},
      {"key twice", R"({"user_token":"a","user_token":"b","user":)" + kUserJson + "}", std::nullopt,
       {failed("duplicate field `user_token` at line 1 column 30"), none}},
      {"token not a string", R"({"user_token":7,"user":)" + kUserJson + "}", std::nullopt,
       {failed("invalid type: integer `7`, expected a string at line 1 column 15"), none}},
      {"trailing text", R"({"user_token":"tok-u","user":)" + kUserJson + "} x", std::nullopt,
       {failed("trailing characters at line 1 column 80"), none}},
      {"array form", R"(["tok-u","tok-a",)" + kUserJson + R"(,"t-1","s-1","a-1","Loja Centro"])", registered,
       {restored, "[Pelmar] Print Agent registrado e token do agente restaurado."}},
      {"array form ending after agent_id", R"(["tok-u","tok-a",)" + kUserJson + R"(,"t-1","s-1","a-1"])",
       InternalSession{"tok-u", "tok-a", kUser, "t-1", "s-1", "a-1", std::nullopt},
       {restored, "[Pelmar] Print Agent registrado e token do agente restaurado."}},
      {"array form too short", R"(["tok-u",null,)" + kUserJson + R"(,null,null])", std::nullopt,
       {failed("invalid length 5, expected struct InternalSession with 7 elements at line 1 column 73"), none}},
      {"array form too long", R"(["tok-u",null,)" + kUserJson + R"(,null,null,null,null,null])", std::nullopt,
       {failed("trailing characters at line 1 column 84"), none}},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"user_token":"tok-u","user":)" + kUserJson + "}", std::nullopt,
       {failed("expected value at line 1 column 1"), none}},
      {"top-level null", "null", std::nullopt,
       {failed("invalid type: null, expected struct InternalSession at line 1 column 4"), none}},
      {"not UTF-8", "{\"user_token\":\"tok-\xff\",\"user\":" + kUserJson + "}", std::nullopt, {none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(path(), c.file);
    console.clear();
    auto store = restore_session(path(), platform);
    EXPECT_EQ(session_snapshot(store), c.session);
    EXPECT_EQ(console.texts(), c.lines);
    EXPECT_EQ(read_all(path()), c.file);  // restoring never changes the file
  }
}

TEST_F(SessionFile, MissingFileOrFolderInItsPlaceGivesNoSession) {
  auto store = restore_session(path(), platform);
  EXPECT_EQ(session_snapshot(store), std::nullopt);
  std::filesystem::create_directory(path());
  restore_session(path(), platform);
  EXPECT_THAT(console.lines(), ElementsAre(ConsoleLine{Stream::out, "[Pelmar] Nenhuma sessão salva."},
                                           ConsoleLine{Stream::out, "[Pelmar] Nenhuma sessão salva."}));
}

#ifndef _WIN32
// A pipe or a device at the path is refused at once with the line of an
// unreadable file.
TEST_F(SessionFile, PipeOrDeviceInItsPlaceGivesNoSessionWithoutWaiting) {
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  auto from_pipe = testing::within_time([&] { return session_snapshot(restore_session(path(), platform)); });
  ASSERT_TRUE(from_pipe) << "restoring waits on the pipe";
  EXPECT_EQ(*from_pipe, std::nullopt);
  std::filesystem::remove(path());
  std::filesystem::create_symlink("/dev/zero", path());
  auto from_device = testing::within_time([&] { return session_snapshot(restore_session(path(), platform)); });
  ASSERT_TRUE(from_device) << "restoring reads the device without end";
  EXPECT_EQ(*from_device, std::nullopt);
  EXPECT_THAT(console.texts(), ElementsAre("[Pelmar] Nenhuma sessão salva.", "[Pelmar] Nenhuma sessão salva."));
}
#endif

// Copies left by saves that were killed hold tokens: restoring and saving remove them.
TEST_F(SessionFile, RestoreAndSaveRemoveCopiesLeftByInterruptedSaves) {
  const auto stale = dir.path() / "session.json.tmp-31337-7";
  auto left_over = [&] { return std::filesystem::exists(stale); };
  std::ofstream(stale) << R"({"user_token":"old"})";
  auto store = restore_session(path(), platform);
  EXPECT_FALSE(left_over());
  std::ofstream(stale) << R"({"user_token":"old"})";
  ASSERT_TRUE(store_session(store, {"tok-u", std::nullopt, kUser, {}, {}, {}, {}}));
  EXPECT_FALSE(left_over());
  EXPECT_TRUE(std::filesystem::exists(path()));
}

// A token that cannot be unprotected (another user's or computer's file, or
// altered bytes): no session, one line with the reason and no token, file kept.
TEST_F(SessionFile, TokenThatCannotBeUnprotectedRestoresNothing) {
  const std::string foreign = "protected:v1:" + base64_encode("other-key:tok-secret");
  const std::string file = R"({"user_token":"tok-u","agent_token":")" + foreign + R"(","user":)" + kUserJson +
                           R"(,"tenant_id":"t","store_id":"s","agent_id":"a","store_name":"n"})";
  write_all(path(), file);
  auto store = restore_session(path(), platform);
  EXPECT_EQ(session_snapshot(store), std::nullopt);
  EXPECT_THAT(console.texts(),
              ElementsAre("[Pelmar] Não foi possível restaurar a sessão: token do agente ilegível: não confere com a "
                          "chave deste usuário",
                          "[Pelmar] Nenhuma sessão salva."));
  EXPECT_EQ(read_all(path()), file);
}

TEST_F(SessionFile, SaveWritesTheExactLayoutWithProtectedTokens) {
  auto store = restore_session(dir.path() / "sub" / "session.json", platform);
  ASSERT_TRUE(store_session(store, {"tok-u", std::nullopt, {"u-1", "Ana \"A\"\\ \n\t\x01 ç/\x7f", "a@x"}, {}, {}, {}, {}}));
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

TEST_F(SessionFile, ClearTokensAreProtectedAtTheNextSave) {
  write_all(path(), R"({"user_token":"tok-u","agent_token":"tok-a","user":)" + kUserJson +
                        R"(,"tenant_id":"t","store_id":"s","agent_id":"a","store_name":"n"})");
  auto store = restore_session(path(), platform);
  ASSERT_EQ(session_snapshot(store)->agent_token, "tok-a");
  ASSERT_TRUE(save_session(store));
  std::string text = read_all(path());
  EXPECT_EQ(text.find("tok-"), std::string::npos) << text;
  EXPECT_NE(text.find(FakeProtection::stored("tok-a")), std::string::npos);
  EXPECT_EQ(session_snapshot(restore_session(path(), platform)), session_snapshot(store));
}

}  // namespace
}  // namespace pelmar
