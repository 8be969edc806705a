// What both local stores (the session and the default printer) promise for
// their changes: how a failed save, removal or lock leaves memory and the
// file, and that overlapping saves end with the file holding what memory holds.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/support/fake_protection.hpp"
#include "agent/support/local_stores.hpp"
#include "core/console.hpp"
#include "os_errors.hpp"
#include "temp_dir.hpp"

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

template <class Kind>
class LocalStore : public ::testing::Test {
 protected:
  using Store = typename Kind::Store;
  // Restored from a missing file, its lines already cleared.
  Store fresh(const fs::path& file) {
    auto store = Kind::restore(file, platform);
    console.clear();
    return store;
  }
  fs::path path() const { return dir.path() / "app" / Kind::kFile; }
  TempDir dir;
  FakeProtection protection;
  Platform platform = platform_with(protection);
  ConsoleCapture console;
};
TYPED_TEST_SUITE(LocalStore, test::LocalStores);

TYPED_TEST(LocalStore, RemovingWithoutAFileSucceeds) {
  using Kind = TypeParam;
  auto store = this->fresh(this->path());
  ASSERT_TRUE(Kind::clear(store));
  EXPECT_THAT(this->console.lines(), ElementsAre(ConsoleLine{Stream::out, Kind::kRemoved}));
}

TYPED_TEST(LocalStore, DamagedLockRefusesChangesAndLeavesTheFile) {
  using Kind = TypeParam;
  auto store = this->fresh(this->path());
  ASSERT_TRUE(Kind::save(store, Kind::record("Caixa")));
  const std::string before = read_all(this->path());
  store.state().value.mark_damaged();
  this->console.clear();

  auto saved = Kind::save(store, Kind::record("Outra"));
  auto cleared = Kind::clear(store);
  ASSERT_FALSE(saved);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(saved.error(), Kind::kAccessFailed);
  EXPECT_EQ(cleared.error(), Kind::kAccessFailed);
  EXPECT_EQ(Kind::snapshot(store), std::nullopt);  // reads as nothing saved
  EXPECT_EQ(read_all(this->path()), before);
  EXPECT_THAT(this->console.texts(), IsEmpty());
}

// The new value holds in memory even when the file cannot be written; no console line.
TYPED_TEST(LocalStore, SaveFailuresKeepTheValueInMemory) {
  using Kind = TypeParam;
  // A file where the folder must be.
  std::ofstream(this->dir.path() / "app") << "not a folder";
  auto no_folder = this->fresh(this->path());
  auto folder_failed = Kind::save(no_folder, Kind::record("Caixa"));
  ASSERT_FALSE(folder_failed);
  EXPECT_TRUE(test::is_os_error(folder_failed.error(), Kind::kFolderFailed, test::kNotADirectory));
  EXPECT_EQ(Kind::snapshot(no_folder), Kind::record("Caixa"));
  EXPECT_THAT(this->console.texts(), IsEmpty());
  fs::remove(this->dir.path() / "app");

  // A folder where the file must be.
  fs::create_directories(this->path() / "occupied");
  auto occupied = this->fresh(this->path());
  auto write_failed = Kind::save(occupied, Kind::record("Caixa"));
  ASSERT_FALSE(write_failed);
  EXPECT_TRUE(test::is_os_error(write_failed.error(), Kind::kWriteFailed, test::kIsADirectory));
  EXPECT_EQ(Kind::snapshot(occupied), Kind::record("Caixa"));
  EXPECT_EQ(std::distance(fs::directory_iterator(this->dir.path() / "app"), {}), 1);  // no stray file
  EXPECT_THAT(this->console.texts(), IsEmpty());
}

TYPED_TEST(LocalStore, RemovalFailureIsReportedAndTheValueIsGoneAnyway) {
  using Kind = TypeParam;
  auto store = this->fresh(this->path());
  ASSERT_TRUE(Kind::save(store, Kind::record("Caixa")));
  fs::remove(this->path());
  fs::create_directories(this->path() / "inside");  // a folder that cannot be removed as a file
  this->console.clear();
  auto result = Kind::clear(store);
  ASSERT_FALSE(result);
  EXPECT_TRUE(test::is_os_error(result.error(), Kind::kRemoveFailed, test::kIsADirectory));
  EXPECT_EQ(Kind::snapshot(store), std::nullopt);
  EXPECT_THAT(this->console.texts(), IsEmpty());
}

TYPED_TEST(LocalStore, OverlappingSavesLeaveFileAndMemoryAlike) {
  using Kind = TypeParam;
  auto store = this->fresh(this->path());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) (void)Kind::save(store, Kind::record("P" + std::to_string(i * 100 + k)));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Kind::snapshot(Kind::restore(this->path(), this->platform)), Kind::snapshot(store));
}

}  // namespace
}  // namespace pelmar
