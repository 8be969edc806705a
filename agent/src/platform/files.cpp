#include "platform/files.hpp"

#include "core/unicode.hpp"

namespace pelmar {

std::optional<std::string> read_utf8_file(FileSystem& files, const std::filesystem::path& file) {
  auto bytes = files.read_file(file);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace pelmar
