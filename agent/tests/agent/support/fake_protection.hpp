#pragma once
// A deterministic stand-in for the system's data protection: "sealed:" and
// the bytes. It can be made unavailable, and can run a probe while sealing.
#include <functional>
#include <string>

#include "platform/data_protection.hpp"
#include "platform/platform.hpp"

namespace pelmar {

class FakeProtection : public DataProtection {
 public:
  Result<std::string> protect(std::string_view bytes) override {
    if (on_protect) on_protect();
    if (unavailable) return fail("chaveiro do sistema indisponível");
    return "sealed:" + std::string(bytes);
  }
  Result<std::string> unprotect(std::string_view bytes) override {
    if (unreachable) return fail(std::string(protection_unreachable_prefix) + ": a coleção está bloqueada");
    if (!bytes.starts_with("sealed:")) return fail("não confere com a chave deste usuário");
    return std::string(bytes.substr(7));
  }
  // The text a token takes in the file.
  static std::string stored(std::string_view token) {
    return "protected:v1:" + base64_encode("sealed:" + std::string(token));
  }

  bool unavailable = false;
  bool unreachable = false;  // unprotect cannot reach the keyring
  std::function<void()> on_protect;
};

// This system's platform with `protection` in place of its own.
inline Platform platform_with(DataProtection& protection) {
  Platform platform = make_platform();
  platform.protection = &protection;
  return platform;
}

}  // namespace pelmar
