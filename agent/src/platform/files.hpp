#pragma once
// The file seam for the agent's two local files: each written whole through
// a temporary file renamed over it, so a crash never leaves a truncated file.
// Error texts are the file system error text: "<system message> (os error N)".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pelmar {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates the parent folder of `file` and its missing ancestors.
  virtual Status create_parent_dirs(const std::filesystem::path& file) = 0;

  // Replaces the whole content of `file` with `bytes`.
  virtual Status write_file_replacing(const std::filesystem::path& file, std::string_view bytes) = 0;

  // The whole file; none when it is missing, unreadable or a folder.
  virtual std::optional<std::string> read_file(const std::filesystem::path& file) = 0;

  // Removes `file` when its metadata can be read; nothing when it cannot.
  virtual Status remove_file_if_present(const std::filesystem::path& file) = 0;
};

// The whole file as UTF-8 text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_utf8_file(FileSystem& files, const std::filesystem::path& file);

}  // namespace pelmar
