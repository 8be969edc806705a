/*
 * Assembles the Linux Platform from the process-wide CUPS, Cairo, Secret Service and POSIX
 * services, the libcurl client factory and a data-folder rule. The folder comes from an absolute
 * XDG_DATA_HOME, else from HOME/.local/share, and fails when HOME is not absolute either.
 */
#include <cstdlib>

#include "platform/linux/linux_parts.hpp"
#include "platform/platform.hpp"

namespace pelmar {
namespace {

// $XDG_DATA_HOME, else ~/.local/share (the XDG base directory rule: a
// relative XDG_DATA_HOME is ignored).
Result<std::filesystem::path> xdg_data_dir(std::string_view identifier) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // An empty or relative value falls through to HOME, since only a leading '/' is accepted.
  if (data_home != nullptr && *data_home == '/') return std::filesystem::path(data_home) / identifier;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return fail("neither XDG_DATA_HOME nor HOME names a folder");
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace

Platform make_platform() {
  return Platform{
      .spooler = &cups_spooler(),
      .gdi = &cairo_gdi(),
      .protection = &secret_service_protection(),
      .files = &posix_files(),
      .http_client = new_curl_http_client,
      .app_data_dir = xdg_data_dir,
      .names = kLinuxNames,
  };
}

}  // namespace pelmar
