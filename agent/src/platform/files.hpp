#pragma once
// The file seam for the agent's two local files: each written whole through
// a temporary file renamed over it, so a crash never leaves a truncated file.
// Error texts are the file system error text: "<system message> (os error N)".
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pelmar {

// The local files are small; anything larger is not one of them.
inline constexpr std::size_t kMaxLocalFileBytes = 1024 * 1024;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates the parent folder of `file` and its missing ancestors, each
  // readable by this user only.
  virtual Status create_parent_dirs(const std::filesystem::path& file) = 0;

  // Replaces the whole content of `file` with `bytes` (this user's only):
  // a new temporary file of unpredictable name beside it, never opened
  // through a link, flushed, renamed over `file`, the folder flushed. Bytes
  // over kMaxLocalFileBytes, which read_file would refuse at the next start,
  // are refused with the system's text for a file too large, and `file`
  // keeps what it held.
  Status write_file_replacing(const std::filesystem::path& file, std::string_view bytes);

  // The whole file; none when it is missing, unreadable, not a regular file
  // (a folder, a pipe, a device) or larger than kMaxLocalFileBytes. Never
  // waits on a pipe or device.
  virtual std::optional<std::string> read_file(const std::filesystem::path& file) = 0;

  // Removes `file` when its metadata can be read; nothing when it cannot.
  virtual Status remove_file_if_present(const std::filesystem::path& file) = 0;

  // Removes the temporary files that interrupted replacements of `file`
  // left beside it. Best effort: what cannot be removed stays.
  virtual void remove_stale_temporaries(const std::filesystem::path& file) = 0;

 private:
  // write_file_replacing once the size is within the limit.
  virtual Status replace_file(const std::filesystem::path& file, std::string_view bytes) = 0;
  // The file system error text of a file too large to be kept.
  virtual std::string too_large_text() const = 0;
};

// "<name>.tmp-" and the hex of `random`: the name of a replacement's
// temporary file beside `name`, unpredictable with enough random bytes.
std::string temporary_file_name(std::string_view name, std::span<const unsigned char> random);
// True when `entry` is a name that temporary_file_name gives for `name`.
bool is_temporary_file_of(std::string_view entry, std::string_view name);

// The whole file as UTF-8 text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_utf8_file(FileSystem& files, const std::filesystem::path& file);

}  // namespace pelmar
