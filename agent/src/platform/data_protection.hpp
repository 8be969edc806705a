#pragma once
// Per-user protection of secrets kept in the agent's files (the session's
// access tokens). Only the same user on the same computer can recover them.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelmar {

// Why protecting or unprotecting failed. The text never contains the secret.
struct ProtectionError {
  enum class Kind {
    // The system's protection could not be reached at the moment (the
    // keyring not running yet, locked or not answering): a passing condition.
    unreachable,
    // It answered and refused: bytes protected elsewhere, by another user,
    // altered, or a failure of the protection itself.
    refused,
  };
  Kind kind;
  std::string text;
};

template <class T>
using ProtectionResult = std::expected<T, ProtectionError>;

inline std::unexpected<ProtectionError> protection_unreachable(std::string text) {
  return std::unexpected(ProtectionError{ProtectionError::Kind::unreachable, std::move(text)});
}
inline std::unexpected<ProtectionError> protection_refused(std::string text) {
  return std::unexpected(ProtectionError{ProtectionError::Kind::refused, std::move(text)});
}

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // Opaque protected bytes. Fails (never falls back to the clear bytes) when
  // the system's protection is unavailable.
  virtual ProtectionResult<std::string> protect(std::string_view bytes) = 0;
  // The original bytes; fails when they were protected elsewhere, by another
  // user, or were altered.
  virtual ProtectionResult<std::string> unprotect(std::string_view bytes) = 0;
};

// Secrets as they are written in a text file: "protected:v1:" and the
// base64 of the protected bytes.
inline constexpr std::string_view protected_text_prefix = "protected:v1:";

ProtectionResult<std::string> protect_text(DataProtection& protection, std::string_view secret);

// A text in the protected form is unprotected; any other text is a secret
// kept in the clear (older files) and is returned unchanged.
ProtectionResult<std::string> unprotect_text(DataProtection& protection, std::string_view stored);

bool is_protected_text(std::string_view stored);

std::string base64_encode(std::string_view bytes);
// None when `text` is not canonical padded base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pelmar
