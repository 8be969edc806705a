// The file seam on POSIX calls. Every file and folder is created for this
// user only; nothing is opened through a link or waited on.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "platform/linux/linux_parts.hpp"
#include "platform/linux/locale_text.hpp"

namespace pelmar {
namespace fs = std::filesystem;

std::string fs_error_text(const std::error_code& ec) {
  return locale_text_to_utf8(ec.message()) + " (os error " + std::to_string(ec.value()) + ")";
}

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

std::error_code last_errno() { return {errno, std::generic_category()}; }
Status errno_failure() { return fail(fs_error_text(last_errno())); }

// Closes on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// 128 random bits in the name: nobody can name it in advance.
Result<std::string> temporary_name(const std::string& name) {
  unsigned char random[16];
  std::size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fs_error_text(last_errno()));
    }
    got += static_cast<std::size_t>(n);
  }
  return temporary_file_name(name, random);
}

class PosixFiles final : public FileSystem {
 public:
  Status create_parent_dirs(const fs::path& file) override {
    const fs::path parent = file.parent_path();
    if (parent.empty()) return {};
    // Ancestors first; the mode holds under any umask, which only takes bits away.
    fs::path partial;
    for (const auto& part : parent) {
      partial /= part;
      if (::mkdir(partial.c_str(), kPrivateFolder) == 0 || errno == EEXIST) continue;
      return errno_failure();
    }
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) return errno_failure();
    if (!S_ISDIR(st.st_mode)) return fail(fs_error_text(std::make_error_code(std::errc::not_a_directory)));
    return {};
  }

  Status replace_file(const fs::path& file, std::string_view bytes) override {
    const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string name = file.filename().string();
    Fd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errno_failure();
    auto tmp = temporary_name(name);
    if (!tmp) return fail(std::move(tmp).error());
    // Exclusive and no-follow: a link or file planted under that name is never written through.
    Fd out(::openat(folder.get(), tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
    if (!out) return errno_failure();
    Status st = write_all(out.get(), bytes);
    if (st && ::fsync(out.get()) != 0) st = errno_failure();
    if (::close(out.release()) != 0 && st) st = errno_failure();
    if (st && ::renameat(folder.get(), tmp->c_str(), folder.get(), name.c_str()) != 0) st = errno_failure();
    if (!st) {
      ::unlinkat(folder.get(), tmp->c_str(), 0);
      return st;
    }
    // The rename itself reaches the disk only with its folder.
    if (::fsync(folder.get()) != 0) return errno_failure();
    return {};
  }

  std::string too_large_text() const override { return fs_error_text(std::make_error_code(std::errc::file_too_large)); }

  std::optional<std::string> read_file(const fs::path& file) override {
    // Non-blocking: opening a pipe without a writer returns at once.
    Fd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) return std::nullopt;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxLocalFileBytes) return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
      ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kMaxLocalFileBytes) return std::nullopt;  // grew while read
    }
    return text;
  }

  Status remove_file_if_present(const fs::path& file) override {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {};  // no metadata: nothing to remove
    // Only a file: a folder standing at the path is an error, never removed.
    if (::unlink(file.c_str()) != 0) return errno_failure();
    return {};
  }

  void remove_stale_temporaries(const fs::path& file) override {
    const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string name = file.filename().string();
    DIR* dir = ::opendir(parent.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
      if (!is_temporary_file_of(entry->d_name, name)) continue;
      struct stat st {};
      // Never a folder; a link is removed itself, never what it points to.
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
  }
};

}  // namespace

FileSystem& posix_files() {
  static PosixFiles files;
  return files;
}

}  // namespace pelmar
