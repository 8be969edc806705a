#pragma once
// File work for the two local files: written whole through a temporary file
// renamed into place, so a crash never leaves a truncated file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace pelmar {

// "<system message> (os error N)".
std::string fs_error_text(const std::error_code& ec);

// Creates the parent folder of `file` and its missing ancestors.
// The error is the file system error text.
Status create_parent_dirs(const std::filesystem::path& file);

// Replaces the whole content of `file` with `bytes`.
Status write_file_replacing(const std::filesystem::path& file, std::string_view bytes);

// The whole file as UTF-8 text; none when it is missing, unreadable, a
// folder, or not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& file);

// Removes `file` when its metadata can be read; nothing when it cannot.
Status remove_file_if_present(const std::filesystem::path& file);

}  // namespace pelmar
