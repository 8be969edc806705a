#pragma once
// Per-user protection of secrets kept in the agent's files (the session's
// access tokens). Only the same user on the same computer can recover them.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pelmar {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // Opaque protected bytes. Fails (never falls back to the clear bytes) when
  // the system's protection is unavailable.
  virtual Result<std::string> protect(std::string_view bytes) = 0;
  // The original bytes; fails when they were protected elsewhere, by another
  // user, or were altered. Error texts never contain the secret.
  virtual Result<std::string> unprotect(std::string_view bytes) = 0;
};

// Error texts of a protection that cannot be reached at the moment (the
// keyring not running yet, locked or not answering) begin with this: a
// passing condition, unlike bytes that the protection refuses.
inline constexpr std::string_view protection_unreachable_prefix = "chaveiro do sistema indisponível";
inline bool is_protection_unreachable(std::string_view error) {
  return error.starts_with(protection_unreachable_prefix);
}

// Secrets as they are written in a text file: "protected:v1:" and the
// base64 of the protected bytes.
inline constexpr std::string_view protected_text_prefix = "protected:v1:";

Result<std::string> protect_text(DataProtection& protection, std::string_view secret);

// A text in the protected form is unprotected; any other text is a secret
// kept in the clear (older files) and is returned unchanged.
Result<std::string> unprotect_text(DataProtection& protection, std::string_view stored);

bool is_protected_text(std::string_view stored);

std::string base64_encode(std::string_view bytes);
// None when `text` is not canonical padded base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pelmar
