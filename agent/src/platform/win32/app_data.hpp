#pragma once
// Windows places of the agent's files.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace pelmar::win32 {

// The roaming application data folder (FOLDERID_RoamingAppData) joined with
// `identifier`; the error is the file system error text.
Result<std::filesystem::path> roaming_app_data_dir(std::string_view identifier);

// Replaces `file` with `bytes`: a temporary file beside it, flushed, moved
// over it with MoveFileExW (replace, write-through). Never leaves a partial file.
Status replace_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace pelmar::win32
