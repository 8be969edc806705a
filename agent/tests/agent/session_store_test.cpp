// The session store's operations: what they change, say and answer, and how
// they fail.
#include <chrono>
#include <fstream>
#include <future>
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
using ::testing::IsEmpty;

// This gives a user token but no agent token and empty registration fields. The default "tok-u"
// contains the "tok-" prefix that the console check searches for.
InternalSession signed_in(std::string token = "tok-u") {
  return {std::move(token), std::nullopt, {"u-1", "Ana", "ana@loja.com"}, {}, {}, {}, {}};
}

class SessionStoreTest : public ::testing::Test {
 protected:
  // The console is cleared after restoring, so each test sees only its own lines and not the
  // restore messages.
  SessionStore fresh(const std::filesystem::path& file) {
    auto store = restore_session(file, platform);
    console.clear();
    return store;
  }
  // The "app" subfolder is not created by the test, so the first save has to make it.
  std::filesystem::path path() const { return dir.path() / "app" / "session.json"; }
  TempDir dir;
  FakeProtection protection;
  // protection is declared before platform, so it already exists when platform_with takes its
  // address.
  Platform platform = platform_with(protection);
  ConsoleCapture console;
};

TEST_F(SessionStoreTest, SignInRegisterAndSignOut) {
  auto store = fresh(path());
  ASSERT_TRUE(store_session(store, signed_in()));
  ASSERT_TRUE(update_session_agent(store, "tok-a", "t-1", "s-1", "a-1", "Loja"));
  EXPECT_EQ(session_snapshot(store),
            (InternalSession{"tok-u", "tok-a", {"u-1", "Ana", "ana@loja.com"}, "t-1", "s-1", "a-1", "Loja"}));
  // Every copy of the handle sees the same session.
  SessionStore other = store;
  EXPECT_EQ(session_snapshot(other)->agent_id, "a-1");

  // A new sign-in drops the registration.
  ASSERT_TRUE(store_session(store, signed_in("tok-2")));
  EXPECT_EQ(session_snapshot(store), signed_in("tok-2"));
  // A new restore from the file returns the same session, which shows that store_session also
  // wrote it to disk.
  EXPECT_EQ(session_snapshot(restore_session(path(), platform)), signed_in("tok-2"));
  console.clear();

  ASSERT_TRUE(clear_session(store));
  EXPECT_EQ(session_snapshot(store), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path()));
  // Clearing again with no file still succeeds and prints the same line a second time.
  ASSERT_TRUE(clear_session(store));  // no file: still succeeds
  EXPECT_THAT(console.lines(), ElementsAre(ConsoleLine{Stream::out, "[Pelmar] Sessão removida."},
                                           ConsoleLine{Stream::out, "[Pelmar] Sessão removida."}));
}

TEST_F(SessionStoreTest, SavesSayTheyWereSavedAndTokensNeverReachTheConsole) {
  auto store = fresh(path());
  ASSERT_TRUE(store_session(store, signed_in()));
  ASSERT_TRUE(update_session_agent(store, "tok-a", "t", "s", "a", "n"));
  // The returned store is thrown away; this restore is called only for the console lines it
  // prints.
  restore_session(path(), platform);
  EXPECT_THAT(console.texts(),
              ElementsAre("[Pelmar] Sessão salva.", "[Pelmar] Sessão salva.", "[Pelmar] Sessão restaurada.",
                          "[Pelmar] Print Agent registrado e token do agente restaurado."));
  for (const auto& line : console.lines()) {
    EXPECT_EQ(line.stream, Stream::out);
    EXPECT_EQ(line.text.find("tok-"), std::string::npos) << line.text;
  }
}

TEST_F(SessionStoreTest, RegisteringWithoutASessionChangesNothing) {
  auto store = fresh(path());
  // Registering without a signed-in user fails before anything is written: no file is created and
  // nothing is printed.
  auto result = update_session_agent(store, "tok-a", "t", "s", "a", "n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Nenhuma sessão autenticada");
  EXPECT_EQ(session_snapshot(store), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_THAT(console.texts(), IsEmpty());
  auto save = save_session(store);
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error(), "Nenhuma sessão para salvar");
}

// The session's own changes on a damaged store; those both stores share are
// in local_store_test.cpp.
TEST_F(SessionStoreTest, DamagedStoreRefusesRegisteringAndSaving) {
  auto store = fresh(path());
  ASSERT_TRUE(store_session(store, signed_in()));
  const std::string before = read_all(path());
  // Once the state is marked damaged, the snapshot reads as empty. Registering reports an access
  // error, saving reports that there is nothing to save, and the file stays byte for byte as it
  // was.
  store.state().session.mark_damaged();
  console.clear();

  auto updated = update_session_agent(store, "tok-a", "t", "s", "a", "n");
  auto saved = save_session(store);
  ASSERT_FALSE(updated);
  ASSERT_FALSE(saved);
  EXPECT_EQ(updated.error(), "Erro ao acessar sessão");
  EXPECT_EQ(saved.error(), "Nenhuma sessão para salvar");
  EXPECT_EQ(session_snapshot(store), std::nullopt);
  EXPECT_EQ(read_all(path()), before);
  EXPECT_THAT(console.texts(), IsEmpty());
}

// Without the system's protection the tokens are never written in the clear.
TEST_F(SessionStoreTest, UnavailableProtectionFailsTheSaveAndKeepsTheOldFile) {
  auto store = fresh(path());
  ASSERT_TRUE(store_session(store, signed_in()));
  const std::string before = read_all(path());
  // Protection is turned off only after the first save, so the earlier file exists to be compared
  // against.
  protection.unavailable = true;
  auto result = update_session_agent(store, "tok-a", "t", "s", "a", "n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Erro serializando sessão: não foi possível proteger o token do usuário: chaveiro do sistema indisponível");
  EXPECT_EQ(read_all(path()), before);
  // The save failed, but the session in memory already holds the new agent token; only the file
  // keeps the old content.
  EXPECT_EQ(session_snapshot(store)->agent_token, "tok-a");
}

// The worker and the commands must be able to read the session while a save
// is busy with the protection and the file.
TEST_F(SessionStoreTest, LockIsFreeWhileSaving) {
  auto store = fresh(path());
  bool readable = false;
  // This runs inside the save while the protection is being called. It reads the session from
  // another thread with a five-second limit. If the save held the store's lock here, the read
  // would block and readable would stay false. has_value also shows that the new session is
  // visible before the write ends.
  protection.on_protect = [&] {
    auto reader = std::async(std::launch::async, [&] { return session_snapshot(store); });
    readable = reader.wait_for(std::chrono::seconds(5)) == std::future_status::ready && reader.get().has_value();
  };
  ASSERT_TRUE(store_session(store, signed_in()));
  EXPECT_TRUE(readable);
}

}  // namespace
}  // namespace pelmar
