#pragma once
// Text of a failed system call: the system's message and the HRESULT.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/spooler.hpp"

namespace pelmar {

// HRESULT_FROM_WIN32: 0 stays 0, any other code becomes 0x8007XXXX (low 16 bits).
std::uint32_t hresult_from_win32(std::uint32_t code);

// "<message> (0xXXXXXXXX)" with trailing blanks and line breaks removed from the
// message; the code alone when there is no message.
std::string format_system_error(std::uint32_t hresult, std::optional<std::string_view> message);

// The system error text of the spooler's current last error.
std::string system_error_text(SpoolerApi& api);

}  // namespace pelmar
