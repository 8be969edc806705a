// A save never writes what the next start could not read back: both stores
// keep their file within the read limit, and one over it keeps the old file.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/session_store.hpp"
#include "agent/support/fake_protection.hpp"
#include "core/console.hpp"
#include "os_errors.hpp"
#include "platform/files.hpp"
#include "printer/default_printer.hpp"
#include "temp_dir.hpp"

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One store: a save of a record whose one free text is `filler` bytes long,
// and the length of that text as a fresh start restores it (none: nothing restored).
struct StoreCase {
  const char* file;
  std::string write_failed;
  std::function<Status(const fs::path&, const Platform&, std::size_t filler)> save;
  std::function<std::optional<std::size_t>(const fs::path&, const Platform&)> restored;
};

const StoreCase kStores[] = {
    {"session.json", "Erro salvando sessão: ",
     [](const fs::path& path, const Platform& platform, std::size_t filler) {
       SessionStore store(std::make_shared<SessionStore::State>(std::nullopt, path, platform));
       return store_session(
           store, InternalSession{"user-tok", "agent-tok", {"u", std::string(filler, 'a'), "a@x"}, {}, {}, {}, {}});
     },
     [](const fs::path& path, const Platform& platform) -> std::optional<std::size_t> {
       auto session = session_snapshot(restore_session(path, platform));
       if (!session) return std::nullopt;
       return session->user.name.size();
     }},
    {"printer.json", "Erro salvando impressora padrão: ",
     [](const fs::path& path, const Platform& platform, std::size_t filler) {
       PrinterSettingsStore store(std::make_shared<PrinterSettingsStore::State>(std::nullopt, path, platform));
       SavedPrinter printer;
       printer.system_name = std::string(filler, 'a');
       return save_default_printer(store, std::move(printer));
     },
     [](const fs::path& path, const Platform& platform) -> std::optional<std::size_t> {
       auto printer = default_printer_snapshot(restore_default_printer(path, platform));
       if (!printer || !printer->system_name) return std::nullopt;
       return printer->system_name->size();
     }},
};

TEST(LocalFileLimit, ASaveOverTheReadLimitFailsAndKeepsTheOldFile) {
  FakeProtection protection;
  const Platform platform = platform_with(protection);
  for (const auto& store : kStores) {
    TempDir dir;
    const fs::path path = dir.path() / store.file;
    ConsoleCapture console;
    // The file's size grows by one with each byte of the free text.
    ASSERT_TRUE(store.save(path, platform, 0)) << store.file;
    const std::size_t largest = kMaxLocalFileBytes - fs::file_size(path);

    ASSERT_TRUE(store.save(path, platform, largest)) << store.file;
    EXPECT_EQ(fs::file_size(path), kMaxLocalFileBytes) << store.file;
    EXPECT_EQ(store.restored(path, platform), largest) << store.file;
    const std::string kept = read_all(path);

    console.clear();
    auto over = store.save(path, platform, largest + 1);
    ASSERT_FALSE(over) << store.file << " saved past the limit";
    EXPECT_TRUE(test::is_os_error(over.error(), store.write_failed, test::kFileTooLarge));
    EXPECT_THAT(console.texts(), IsEmpty()) << store.file;
    EXPECT_EQ(read_all(path), kept) << store.file;
    EXPECT_EQ(store.restored(path, platform), largest) << store.file;
  }
}

}  // namespace
}  // namespace pelmar
