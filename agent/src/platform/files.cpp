/*
 * Local file helpers: a size-checked replacing write, naming and recognising temporary siblings of
 * a file, and reading a file only when its bytes are UTF-8.
 */
#include "platform/files.hpp"

#include <fmt/format.h>

#include "core/unicode.hpp"

namespace pelmar {
namespace {
constexpr std::string_view kTemporaryMark = ".tmp-";
}  // namespace

Status FileSystem::write_file_replacing(const std::filesystem::path& file, std::string_view bytes) {
  // Content over kMaxLocalFileBytes fails before replace_file is called.
  if (bytes.size() > kMaxLocalFileBytes) return fail(too_large_text());
  return replace_file(file, bytes);
}

std::string temporary_file_name(std::string_view name, std::span<const unsigned char> random) {
  std::string out = std::string(name) + std::string(kTemporaryMark);
  // Each random byte becomes two lowercase hex digits: "cfg" with {0x0a, 0xff} gives
  // "cfg.tmp-0aff".
  for (unsigned char b : random) out += fmt::format("{:02x}", b);
  return out;
}

bool is_temporary_file_of(std::string_view entry, std::string_view name) {
  // The entry must be strictly longer than the name plus the mark, so "cfg.tmp-" alone does not
  // match.
  return entry.size() > name.size() + kTemporaryMark.size() && entry.starts_with(name) &&
         entry.substr(name.size()).starts_with(kTemporaryMark);
}

std::optional<std::string> read_utf8_file(FileSystem& files, const std::filesystem::path& file) {
  auto bytes = files.read_file(file);
  // A read failure and bytes that are not UTF-8 both give none, and the caller cannot tell them
  // apart.
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace pelmar
