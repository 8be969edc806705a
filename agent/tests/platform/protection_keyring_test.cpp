// Against the real Secret Service of the private D-Bus session that the test
// scripts start.
#include <libsecret/secret.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/data_protection.hpp"
#include "platform/platform.hpp"
#include "test_services.hpp"

namespace pelmar {
namespace {

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override { PELMAR_NEEDS(keyring); }
  DataProtection& protection = *make_platform().protection;
};

TEST_F(Keyring, RoundTripsWithAFreshNonceEachTime) {
  const std::string secret = "tok-user-\xc3\xa7\x00-end";
  auto a = protection.protect(secret);
  auto b = protection.protect(secret);
  ASSERT_TRUE(a) << a.error().text;
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 12 + secret.size() + 16);
  EXPECT_EQ(a->find(secret), std::string::npos);
  EXPECT_EQ(protection.unprotect(*a), secret);
  EXPECT_EQ(protection.unprotect(*b), secret);
  EXPECT_EQ(protection.unprotect(*protection.protect("")), "");
}

TEST_F(Keyring, AlteredOrShortBytesAreRefused) {
  auto sealed = protection.protect("tok-secret-value");
  ASSERT_TRUE(sealed) << sealed.error().text;
  for (size_t at : {size_t{0}, size_t{12}, sealed->size() - 1}) {  // nonce, body, tag
    std::string tampered = *sealed;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    auto opened = protection.unprotect(tampered);
    ASSERT_FALSE(opened) << "byte " << at;
    EXPECT_EQ(opened.error().kind, ProtectionError::Kind::refused);
    EXPECT_EQ(opened.error().text.find("tok-secret"), std::string::npos);
  }
  EXPECT_FALSE(protection.unprotect(sealed->substr(0, 27)));
  EXPECT_FALSE(protection.unprotect(""));
}

TEST_F(Keyring, ProtectedTextRoundTripsThroughTheKeyring) {
  auto stored = protect_text(protection, "agent-token");
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_TRUE(stored->starts_with("protected:v1:"));
  EXPECT_EQ(unprotect_text(protection, *stored), "agent-token");
}

// Stands for a file sealed by another user or on another computer: the key
// that sealed it is not the one this keyring holds. It replaces the key, so
// no other test that seals or opens may run beside it (the keyring lock).
TEST_F(Keyring, BytesSealedUnderAnotherKeyAreRefused) {
  auto sealed = protection.protect("tok-old");
  ASSERT_TRUE(sealed) << sealed.error().text;
  SecretSchema schema{};
  schema.name = "br.com.pelmar.print.TokenKey";
  schema.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
  GError* error = nullptr;
  secret_password_clear_sync(&schema, nullptr, &error, "purpose", "session-tokens", nullptr);
  ASSERT_EQ(error, nullptr);

  auto without_key = protection.unprotect(*sealed);
  ASSERT_FALSE(without_key);
  EXPECT_EQ(without_key.error().kind, ProtectionError::Kind::refused);
  EXPECT_NE(without_key.error().text.find("chaveiro"), std::string::npos) << without_key.error().text;

  auto fresh = protection.protect("tok-new");  // makes a new key
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_EQ(protection.unprotect(*fresh), "tok-new");
  auto other_key = protection.unprotect(*sealed);
  ASSERT_FALSE(other_key);
  EXPECT_EQ(other_key.error().kind, ProtectionError::Kind::refused);
  EXPECT_EQ(other_key.error().text.find("tok-old"), std::string::npos);
}

}  // namespace
}  // namespace pelmar
