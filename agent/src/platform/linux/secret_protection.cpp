// Data protection on Linux: a random 256-bit key per user, kept by the
// Secret Service (the user's keyring), seals the secrets with AES-256-GCM.
// Protected bytes are nonce (12) | ciphertext | tag (16).
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/linux_parts.hpp"

namespace pelmar {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Binds a sealed value to this use, so bytes sealed for anything else do not open here.
constexpr std::string_view kContext = "pelmar-print/token/v1";

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "br.com.pelmar.print.TokenKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "purpose";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

constexpr const char* kPurpose = "session-tokens";

// The key bytes, wiped when dropped.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
  unsigned char bytes[kKeySize];
};

// Errors of a keyring call that could not be made (no Secret Service on the
// bus, a locked collection, no answer) begin with this.
constexpr const char* kKeyringUnreachable = "chaveiro do sistema indisponível";

std::string keyring_error(const char* what, GError* error) {
  std::string text = std::string(what) + ": " + (error != nullptr && error->message ? error->message : "erro desconhecido");
  if (error != nullptr) g_error_free(error);
  return text;
}

// The stored key, null when the keyring holds no key for this application.
ProtectionResult<std::unique_ptr<Key>> lookup_key() {
  GError* error = nullptr;
  gchar* stored = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error != nullptr) return protection_unreachable(keyring_error(kKeyringUnreachable, error));
  if (stored == nullptr) return nullptr;
  auto decoded = base64_decode(stored);
  secret_password_free(stored);
  if (!decoded || decoded->size() != kKeySize) {
    if (decoded) OPENSSL_cleanse(decoded->data(), decoded->size());
    return protection_refused("a chave de proteção guardada no chaveiro está danificada");
  }
  auto key = std::make_unique<Key>();
  std::memcpy(key->bytes, decoded->data(), kKeySize);
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return key;
}

ProtectionResult<std::unique_ptr<Key>> create_key() {
  Key fresh;
  if (RAND_bytes(fresh.bytes, kKeySize) != 1) return protection_refused("não foi possível gerar a chave de proteção");
  std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(fresh.bytes), kKeySize));
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Pelmar Print: chave dos tokens",
                                               text.c_str(), nullptr, &error, "purpose", kPurpose, nullptr);
  OPENSSL_cleanse(text.data(), text.size());
  if (error != nullptr || !stored)
    return protection_refused(keyring_error("não foi possível guardar a chave no chaveiro", error));
  // Read back what the keyring holds, so every caller seals with the same key.
  auto key = lookup_key();
  if (key && !*key) return protection_refused("o chaveiro não devolveu a chave de proteção recém-criada");
  return key;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

ProtectionResult<std::string> seal_bytes(const Key& key, std::string_view plain) {
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  auto* body = nonce + kNonceSize;
  if (RAND_bytes(nonce, kNonceSize) != 1) return protection_refused("não foi possível gerar o nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int total = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(kContext), static_cast<int>(kContext.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), body, &len, bytes_of(plain), static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), body + total, &len) == 1;
  total += len;
  ok = ok && static_cast<size_t>(total) == plain.size() &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + total) == 1;
  if (!ok) return protection_refused("falha na cifragem AES-256-GCM");
  return out;
}

ProtectionResult<std::string> open_sealed(const Key& key, std::string_view sealed) {
  if (sealed.size() < kNonceSize + kTagSize) return protection_refused("o token protegido está incompleto");
  const auto* nonce = bytes_of(sealed);
  std::string_view body = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  std::string out(body.size(), '\0');
  auto* plain = reinterpret_cast<unsigned char*>(out.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(kContext), static_cast<int>(kContext.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), plain, &len, bytes_of(body), static_cast<int>(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
  int total = len;
  // The final step checks the tag: altered bytes, or a key of another user or computer.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), plain + total, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return protection_refused(
        "o token protegido não confere com a chave deste usuário (alterado ou de outro computador)");
  }
  return out;
}

class SecretServiceProtection final : public DataProtection {
 public:
  ProtectionResult<std::string> protect(std::string_view bytes) override {
    auto key = key_for_sealing();
    if (!key) return std::unexpected(std::move(key).error());
    return seal_bytes(**key, bytes);
  }

  ProtectionResult<std::string> unprotect(std::string_view bytes) override {
    auto key = lookup_key();
    if (!key) return std::unexpected(std::move(key).error());
    if (!*key) return protection_refused("a chave de proteção deste usuário não está no chaveiro");
    return open_sealed(**key, bytes);
  }

 private:
  ProtectionResult<std::unique_ptr<Key>> key_for_sealing() {
    // One creator at a time in this process, so two saves never make two keys.
    std::lock_guard lock(create_mutex_);
    auto key = lookup_key();
    if (!key || *key) return key;
    return create_key();
  }

  std::mutex create_mutex_;
};

}  // namespace

DataProtection& secret_service_protection() {
  static SecretServiceProtection protection;
  return protection;
}

}  // namespace pelmar
