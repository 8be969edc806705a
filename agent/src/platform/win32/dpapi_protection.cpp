// Data protection on DPAPI in the current user's scope: the protected bytes
// are the DPAPI blob itself.
#include <windows.h>
#include <dpapi.h>

#include <memory>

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

class Dpapi final : public DataProtection {
 public:
  Result<std::string> protect(std::string_view bytes) override {
    DATA_BLOB in = blob_of(bytes);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return fail("a proteção de dados do Windows recusou o token: " + win32::os_error_text(GetLastError()));
    return take_blob(out, false);
  }

  Result<std::string> unprotect(std::string_view bytes) override {
    DATA_BLOB in = blob_of(bytes);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return fail("o token protegido não confere com este usuário do Windows (alterado ou de outro computador): " +
                  win32::os_error_text(GetLastError()));
    return take_blob(out, true);
  }
};

}  // namespace

DataProtection& dpapi_protection() {
  static Dpapi dpapi;
  return dpapi;
}

}  // namespace pelmar
