#pragma once
// A deterministic stand-in for the system's data protection: "sealed:" and
// the bytes. It can be made unavailable, can run a probe while sealing, and
// can hold an unsealing (a look-up stuck in the keyring).
#include <atomic>
#include <functional>
#include <string>

#include "platform/data_protection.hpp"
#include "platform/platform.hpp"

namespace pelmar {

class FakeProtection : public DataProtection {
 public:
  ProtectionResult<std::string> protect(std::string_view bytes) override {
    if (on_protect) on_protect();
    if (unavailable) return protection_unreachable("chaveiro do sistema indisponível");
    return "sealed:" + std::string(bytes);
  }
  ProtectionResult<std::string> unprotect(std::string_view bytes) override {
    ++unprotect_calls;
    if (on_unprotect) on_unprotect();
    if (unreachable) return protection_unreachable(unreachable_text);
    if (!bytes.starts_with("sealed:")) return protection_refused(refusal_text);
    return std::string(bytes.substr(7));
  }
  // The text a token takes in the file.
  static std::string stored(std::string_view token) {
    return "protected:v1:" + base64_encode("sealed:" + std::string(token));
  }

  bool unavailable = false;
  bool unreachable = false;  // unprotect cannot reach the keyring
  std::string unreachable_text = "chaveiro do sistema indisponível: a coleção está bloqueada";
  std::string refusal_text = "não confere com a chave deste usuário";
  std::function<void()> on_protect;
  std::function<void()> on_unprotect;
  std::atomic<int> unprotect_calls{0};
};

// This system's platform with `protection` in place of its own.
inline Platform platform_with(DataProtection& protection) {
  Platform platform = make_platform();
  platform.protection = &protection;
  return platform;
}

}  // namespace pelmar
