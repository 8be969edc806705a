/*
 * Tests of the platform's FileSystem against real temporary folders: whole-file replacement, the
 * kMaxLocalFileBytes limit that applies to writing and to reading, UTF-8 reading, error texts with
 * the system's number, quiet removal, permissions that leave the user alone with what a save
 * creates, links planted at temporary names, cleanup of stale temporaries, and refusing anything
 * but a regular file of bounded size. Each test makes its own TempDir and reads the results back
 * with std::filesystem.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "platform/platform.hpp"
#include "os_errors.hpp"
#ifdef _WIN32
#include "platform/win32/win32_text.hpp"
#endif
#include "support/within_time.hpp"
#include "temp_dir.hpp"

namespace pelmar {
namespace {
namespace fs = std::filesystem;

FileSystem& files() { return *make_platform().files; }

// The second, shorter write must leave none of the first content behind, and the folder must then
// hold only x.json, with no temporary left.
TEST(Files, WriteReplacesWholeContentAndLeavesNoTemporary) {
  TempDir dir;
  fs::path file = dir.path() / "a" / "b" / "x.json";
  // Both missing parents, a and b, are created before the write.
  ASSERT_TRUE(files().create_parent_dirs(file));
  ASSERT_TRUE(files().write_file_replacing(file, "first, longer content"));
  ASSERT_TRUE(files().write_file_replacing(file, "second"));
  EXPECT_EQ(read_utf8_file(files(), file), "second");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// What the next read would refuse is never written: the file keeps what it held.
TEST(Files, WriteRefusesWhatReadingWouldRefuse) {
  TempDir dir;
  const fs::path file = dir.path() / "x.json";
  // Exactly kMaxLocalFileBytes is accepted; one byte more must fail with the file-too-large error
  // and leave the content and the folder as they were.
  const std::string largest(kMaxLocalFileBytes, 'a');
  ASSERT_TRUE(files().write_file_replacing(file, largest));
  EXPECT_EQ(read_utf8_file(files(), file), largest);
  auto over = files().write_file_replacing(file, std::string(kMaxLocalFileBytes + 1, 'b'));
  ASSERT_FALSE(over);
  // An empty prefix means the whole error text is the system's message and number.
  EXPECT_TRUE(test::is_os_error(over.error(), "", test::kFileTooLarge));
  EXPECT_EQ(read_utf8_file(files(), file), largest);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, ReadRefusesMissingFolderAndInvalidUtf8) {
  TempDir dir;
  // A missing file and a folder are both refused.
  EXPECT_FALSE(read_utf8_file(files(), dir.path() / "none").has_value());
  EXPECT_FALSE(read_utf8_file(files(), dir.path()).has_value());
  // A trailing 0xFF is not UTF-8, so the file is refused although its first two bytes are valid.
  std::ofstream(dir.path() / "bad", std::ios::binary) << "ok\xff";
  EXPECT_FALSE(read_utf8_file(files(), dir.path() / "bad").has_value());
}

TEST(Files, ErrorsCarryTheSystemTextAndNumber) {
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  // A file where a folder must be.
  auto st = files().create_parent_dirs(dir.path() / "plain" / "sub" / "f.json");
  ASSERT_FALSE(st);
  // Only the "(os error " marker is checked here, not which error it is.
  EXPECT_NE(st.error().find("(os error "), std::string::npos);
  // write_file_replacing does not create a missing parent: it fails with the no-such-file error.
  auto w = files().write_file_replacing(dir.path() / "missing" / "f.json", "x");
  ASSERT_FALSE(w);
  EXPECT_TRUE(test::is_os_error(w.error(), "", test::kNoSuchFile));
}

TEST(Files, RemoveIsQuietWithoutFileAndNeverRemovesAFolder) {
  TempDir dir;
  // A file that is not there counts as removed.
  EXPECT_TRUE(files().remove_file_if_present(dir.path() / "none"));
  fs::create_directory(dir.path() / "empty");
  // A folder is refused with the is-a-directory error and stays in place.
  EXPECT_TRUE(test::is_os_error(files().remove_file_if_present(dir.path() / "empty").error(), "", test::kIsADirectory));
  EXPECT_TRUE(fs::exists(dir.path() / "empty"));
  std::ofstream(dir.path() / "f") << "x";
  EXPECT_TRUE(files().remove_file_if_present(dir.path() / "f"));
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
}

#ifndef _WIN32
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  // lstat reports the entry itself and not what a link points to; the mask keeps the permission
  // bits and drops the file type.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}
#endif

#ifndef _WIN32
// Even when other users may write everywhere, what a save creates is this user's alone.
TEST(Files, FoldersAndFileAreThisUsersOnlyUnderAnyUmask) {
  TempDir dir;
  // umask 0 lets every permission bit requested through; it is set back before the ASSERTs, since
  // a failing ASSERT returns and would leave it at 0.
  const mode_t previous = ::umask(0);
  const fs::path file = dir.path() / "data" / "app" / "session.json";
  auto created = files().create_parent_dirs(file);
  auto written = files().write_file_replacing(file, "{}");
  ::umask(previous);
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(written) << written.error();
  // The folders must be 0700 and the file 0600 in spite of the open umask.
  EXPECT_EQ(mode_of(dir.path() / "data"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "data" / "app"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(Files, ReplacingNeverWritesThroughALinkPlantedBesideTheFile) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "victim";
  const fs::path file = dir.path() / "session.json";
  // Links at the names a predictable scheme would use (file, pid, counter).
  for (int n = 0; n < 64; ++n)
    fs::create_symlink(victim, dir.path() / ("session.json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n)));
  // The write must not follow any of the 64 planted links: the victim keeps its text, and the file
  // ends up a regular file and not a link.
  ASSERT_TRUE(files().write_file_replacing(file, "the session"));
  EXPECT_EQ(read_all(victim), "victim");
  EXPECT_EQ(read_all(file), "the session");
  EXPECT_FALSE(fs::is_symlink(file));
}
#endif

#ifdef _WIN32
// One entry, this user's, shielded from what the folders above would pass down.
::testing::AssertionResult only_this_user(const fs::path& p) {
  // The check passes only for a protected DACL, which inherits nothing, holding exactly one
  // access-allowed entry whose SID is the user of the process token.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return ::testing::AssertionFailure() << "no security information for " << p;
  // The descriptor is freed with LocalFree on every return below.
  std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  if (!(control & SE_DACL_PROTECTED))
    return ::testing::AssertionFailure() << p << ": the DACL inherits (" << (dacl ? dacl->AceCount : -1) << " entries)";
  if (dacl == nullptr || dacl->AceCount != 1) return ::testing::AssertionFailure() << p << ": not exactly one entry";
  void* ace = nullptr;
  GetAce(dacl, 0, &ace);
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // 256 bytes aligned for TOKEN_USER hold the token's user and its SID.
  alignas(TOKEN_USER) unsigned char user[256];
  DWORD size = sizeof user;
  const bool known = GetTokenInformation(token, TokenUser, user, size, &size);
  CloseHandle(token);
  if (!known || allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
      !EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(user)->User.Sid))
    return ::testing::AssertionFailure() << p << ": the entry is not this user's";
  return ::testing::AssertionSuccess();
}

TEST(Files, FoldersAndFileAreThisUsersOnly) {
  TempDir dir;
  const fs::path file = dir.path() / "data" / "app" / "session.json";
  auto created = files().create_parent_dirs(file);
  auto written = files().write_file_replacing(file, "{}");
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(written) << written.error();
  // Known Wine difference: Wine takes the descriptor but keeps none on the
  // file; reading gives one made from the Unix mode (two entries, inherited).
  if (win32::running_under_wine()) GTEST_SKIP() << "Wine keeps no DACL on files";
  EXPECT_TRUE(only_this_user(dir.path() / "data"));
  EXPECT_TRUE(only_this_user(dir.path() / "data" / "app"));
  EXPECT_TRUE(only_this_user(file));
}
#endif

TEST(Files, StaleTemporariesOfTheFileAreRemovedAndNothingElse) {
  TempDir dir;
  const fs::path file = dir.path() / "session.json";
  const fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "victim";
  std::ofstream(file) << "current";
  // Two stale copies of session.json with different suffixes after ".tmp-", both expected to be
  // removed.
  for (const char* stale : {"session.json.tmp-4242-0", "session.json.tmp-0f3a9c"})
    std::ofstream(dir.path() / stale) << "an old copy";
#ifndef _WIN32
  // The planted link is removed as a link: the victim it points to keeps its content.
  fs::create_symlink(victim, dir.path() / "session.json.tmp-link");
#endif
  // Kept: the bare prefix with nothing after it, a name that only looks alike, another file's
  // temporary, a backup, and a folder that has the temporary form.
  const char* kept[] = {"session.json.tmp-", "session.json.tmpx", "printer.json.tmp-1", "session.json.bak"};
  for (const char* name : kept) std::ofstream(dir.path() / name) << "x";
  fs::create_directory(dir.path() / "session.json.tmp-folder");

  files().remove_stale_temporaries(file);

  std::set<std::string> left;
  // Only the names left in the folder are compared, whatever order the iterator gives them in.
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"session.json", "victim", "session.json.tmp-", "session.json.tmpx",
                                         "printer.json.tmp-1", "session.json.bak", "session.json.tmp-folder"}));
  EXPECT_EQ(read_all(victim), "victim");
}

// Anything at the path but a regular file of a local file's size is refused
// at once: a pipe would block for ever, a device never ends.
TEST(Files, OnlyARegularFileOfBoundedSizeIsRead) {
  TempDir dir;
  const fs::path regular = dir.path() / "regular";
  std::ofstream(regular) << "{}";
#ifndef _WIN32
  const fs::path pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  fs::create_symlink(regular, dir.path() / "link");
#endif
  // One file exactly at the limit and one a single byte over it.
  std::ofstream(dir.path() / "largest") << std::string(kMaxLocalFileBytes, 'a');
  std::ofstream(dir.path() / "too-large") << std::string(kMaxLocalFileBytes + 1, 'a');

  struct Case {
    const char* name;
    fs::path path;
    std::optional<std::size_t> size;  // none: refused
  };
  const Case cases[] = {
#ifdef _WIN32
      {"device", "NUL", std::nullopt},
      {"console", "CONIN$", std::nullopt},
#else
      {"pipe", pipe, std::nullopt},
      {"link to /dev/zero", dir.path() / "zero", std::nullopt},
      {"device", "/dev/null", std::nullopt},
      {"link to a regular file", dir.path() / "link", 2},
#endif
      {"folder", dir.path(), std::nullopt},
      {"over the limit", dir.path() / "too-large", std::nullopt},
      {"at the limit", dir.path() / "largest", kMaxLocalFileBytes},
  };
  for (const auto& c : cases) {
    // within_time turns a read that would block, on the pipe or a device, into a failed assertion
    // instead of a hung test; the path is copied into the task.
    auto read = testing::within_time([&files = files(), path = c.path] { return files.read_file(path); });
    // An empty result means the read did not finish in time.
    ASSERT_TRUE(read) << c.name << ": still reading";
    EXPECT_EQ(read->has_value(), c.size.has_value()) << c.name;
    // The size is checked only where a read was expected and did succeed.
    if (*read && c.size) {
      EXPECT_EQ((*read)->size(), *c.size) << c.name;
    }
  }
}

}  // namespace
}  // namespace pelmar
