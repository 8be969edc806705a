// The file seam on POSIX calls.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/linux/linux_parts.hpp"

namespace pelmar {
namespace fs = std::filesystem;

std::string fs_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

namespace {

std::error_code last_errno() { return {errno, std::generic_category()}; }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fs_error_text(last_errno()));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

class PosixFiles final : public FileSystem {
 public:
  Status create_parent_dirs(const fs::path& file) override {
    fs::path parent = file.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(fs_error_text(ec));
    return {};
  }

  Status write_file_replacing(const fs::path& file, std::string_view bytes) override {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = file;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fs_error_text(last_errno()));
    Status st = write_all(fd, bytes);
    if (st && ::fsync(fd) != 0) st = fail(fs_error_text(last_errno()));
    if (::close(fd) != 0 && st) st = fail(fs_error_text(last_errno()));
    if (st && ::rename(tmp.c_str(), file.c_str()) != 0) st = fail(fs_error_text(last_errno()));
    if (!st) ::unlink(tmp.c_str());
    return st;
  }

  std::optional<std::string> read_file(const fs::path& file) override {
    std::error_code ec;
    auto status = fs::status(file, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  }

  Status remove_file_if_present(const fs::path& file) override {
    std::error_code ec;
    [[maybe_unused]] auto status = fs::symlink_status(file, ec);
    if (ec) return {};  // no metadata: nothing to remove
    // Only a file: a folder standing at the path is an error, never removed.
    if (::unlink(file.c_str()) != 0) return fail(fs_error_text(last_errno()));
    return {};
  }
};

}  // namespace

FileSystem& posix_files() {
  static PosixFiles files;
  return files;
}

}  // namespace pelmar
