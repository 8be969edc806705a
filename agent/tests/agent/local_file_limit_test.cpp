// A save never writes what the next start could not read back: both stores
// keep their file within the read limit, and one over it keeps the old file.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/support/fake_protection.hpp"
#include "agent/support/local_stores.hpp"
#include "core/console.hpp"
#include "os_errors.hpp"
#include "platform/files.hpp"
#include "temp_dir.hpp"

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

template <class Store>
class LocalFileLimit : public ::testing::Test {};
TYPED_TEST_SUITE(LocalFileLimit, test::LocalStores);

TYPED_TEST(LocalFileLimit, ASaveOverTheReadLimitFailsAndKeepsTheOldFile) {
  using Store = TypeParam;
  FakeProtection protection;
  const Platform platform = platform_with(protection);
  TempDir dir;
  const fs::path path = dir.path() / Store::kFile;
  ConsoleCapture console;
  // A save of a record whose one free text is `filler` bytes long.
  auto save = [&](std::size_t filler) {
    return Store::save(Store::empty(path, platform), Store::record(std::string(filler, 'a')));
  };
  // The length of that text as a fresh start restores it (none: nothing restored).
  auto restored = [&]() -> std::optional<std::size_t> {
    auto text = Store::text_of(Store::snapshot(Store::restore(path, platform)));
    if (!text) return std::nullopt;
    return text->size();
  };
  // The file's size grows by one with each byte of the free text.
  ASSERT_TRUE(save(0));
  const std::size_t largest = kMaxLocalFileBytes - fs::file_size(path);

  ASSERT_TRUE(save(largest));
  EXPECT_EQ(fs::file_size(path), kMaxLocalFileBytes);
  EXPECT_EQ(restored(), largest);
  const std::string kept = read_all(path);

  console.clear();
  auto over = save(largest + 1);
  ASSERT_FALSE(over) << "saved past the limit";
  EXPECT_TRUE(test::is_os_error(over.error(), Store::kWriteFailed, test::kFileTooLarge));
  EXPECT_THAT(console.texts(), IsEmpty());
  EXPECT_EQ(read_all(path), kept);
  EXPECT_EQ(restored(), largest);
}

}  // namespace
}  // namespace pelmar
