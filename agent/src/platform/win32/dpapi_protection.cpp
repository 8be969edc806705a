// Data protection on DPAPI in the current user's scope: the protected bytes
// are the DPAPI blob itself.
#include <windows.h>
#include <dpapi.h>

#include <memory>
#include <string>

#include "platform/win32/win32_parts.hpp"
#include "platform/win32/win32_text.hpp"

namespace pelmar {
namespace {

DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The blob's bytes; DPAPI's copy is freed, wiped first when it holds a secret.
std::string take_blob(DATA_BLOB& blob, bool wipe) {
  std::unique_ptr<BYTE, decltype(&LocalFree)> owned(blob.pbData, &LocalFree);
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  if (wipe) SecureZeroMemory(blob.pbData, blob.cbData);
  return bytes;
}

// DPAPI reaches the user's keys through a system service (RPC to the
// security subsystem): a call that found it unavailable or busy can pass,
// unlike a blob that does not open.
ProtectionError::Kind kind_of(DWORD code) {
  switch (code) {
    case RPC_S_SERVER_UNAVAILABLE:
    case RPC_S_SERVER_TOO_BUSY:
    case RPC_S_CALL_FAILED:
      return ProtectionError::Kind::unreachable;
    default:
      return ProtectionError::Kind::refused;
  }
}

std::unexpected<ProtectionError> dpapi_failure(std::string what, DWORD code) {
  return std::unexpected(ProtectionError{kind_of(code), what + win32::os_error_text(code)});
}

class Dpapi final : public DataProtection {
 public:
  ProtectionResult<std::string> protect(std::string_view bytes) override {
    DATA_BLOB in = blob_of(bytes);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return dpapi_failure("a proteção de dados do Windows recusou o token: ", GetLastError());
    return take_blob(out, false);
  }

  ProtectionResult<std::string> unprotect(std::string_view bytes) override {
    DATA_BLOB in = blob_of(bytes);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return dpapi_failure("o token protegido não confere com este usuário do Windows (alterado ou de outro "
                           "computador): ",
                           GetLastError());
    return take_blob(out, true);
  }
};

}  // namespace

DataProtection& dpapi_protection() {
  static Dpapi dpapi;
  return dpapi;
}

}  // namespace pelmar
