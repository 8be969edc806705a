#pragma once
// Recoverable failures are values: either the result or one message for the user.
#include <expected>
#include <string>

namespace pelmar {

template <class T>
using Result = std::expected<T, std::string>;

// Success without a value, or a message.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace pelmar
