/*
 * Turns a Win32 error number into an HRESULT and pairs it with the system's message, trimmed of
 * trailing blanks, so a failure reads as message plus hex code.
 */
#include "platform/system_error.hpp"

#include <fmt/format.h>

namespace pelmar {

std::uint32_t hresult_from_win32(std::uint32_t code) {
  // Example: error 5 gives 0x80070005; only the low 16 bits survive.
  return code == 0 ? 0 : 0x80070000u | (code & 0xFFFFu);
}

std::string format_system_error(std::uint32_t hresult, std::optional<std::string_view> message) {
  std::string code = fmt::format("0x{:08X}", hresult);
  if (!message) return code;
  std::string_view text = *message;
  const auto end = text.find_last_not_of(" \t\n\v\f\r");
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  // A message made only of blanks counts as none.
  if (text.empty()) return code;
  return fmt::format("{} ({})", text, code);
}

std::string system_error_text(SpoolerApi& api) {
  const std::uint32_t hresult = hresult_from_win32(api.last_error());
  const auto message = api.system_message(hresult);
  return format_system_error(hresult, message ? std::optional<std::string_view>(*message) : std::nullopt);
}

}  // namespace pelmar
