// Tokens protected with DPAPI for the current user.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32_parts.hpp"
#include "platform/win32/win32_text.hpp"

namespace pelmar {
namespace {

// Builds the 256-byte string holding each value from 0 to 255 once, in order, so NUL, control and
// high bytes all go through the round trip.
std::string every_byte_value() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

TEST(Win32Protection, RoundTripsEveryByteValue) {
  DataProtection& dpapi = dpapi_protection();
  const std::string secret = every_byte_value();
  const auto sealed = dpapi.protect(secret);
  ASSERT_TRUE(sealed) << sealed.error().text;
  // The sealed blob must not hold the secret verbatim; with all 256 values in a row, a plain copy
  // anywhere in it would be found.
  EXPECT_EQ(sealed->find(secret), std::string::npos);
  const auto opened = dpapi.unprotect(*sealed);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, secret);
}

TEST(Win32Protection, TokenTextKeepsItsFormat) {
  const auto stored = protect_text(dpapi_protection(), "agent-tok");
  ASSERT_TRUE(stored) << stored.error().text;
  // The stored text begins with the "protected:v1:" prefix, and unprotect_text takes that whole
  // text, prefix included, back to the token.
  EXPECT_TRUE(stored->starts_with("protected:v1:")) << *stored;
  const auto back = unprotect_text(dpapi_protection(), *stored);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, "agent-tok");
}

TEST(Win32Protection, AlteredBlobIsRefusedWithoutTheSecret) {
  DataProtection& dpapi = dpapi_protection();
  const std::string secret = "user-token-1234";
  const auto sealed = dpapi.protect(secret);
  ASSERT_TRUE(sealed) << sealed.error().text;
  // Flips the low bit of the middle byte and then of the last byte; each altered copy must be
  // refused, and its error text must not echo the secret.
  for (std::size_t at : {sealed->size() / 2, sealed->size() - 1}) {
    std::string altered = *sealed;
    altered[at] = static_cast<char>(altered[at] ^ 0x01);
    const auto opened = dpapi.unprotect(altered);
    // Known difference: Wine's DPAPI checks no integrity and may open an
    // altered blob; Windows refuses it.
    if (opened && win32::running_under_wine()) continue;
    ASSERT_FALSE(opened) << "byte " << at;
    EXPECT_EQ(opened.error().kind, ProtectionError::Kind::refused);
    EXPECT_EQ(opened.error().text.find(secret), std::string::npos);
  }
  // A blob cut to half its length must not open either.
  const auto truncated = dpapi.unprotect(sealed->substr(0, sealed->size() / 2));
  EXPECT_FALSE(truncated);
  // Bytes protected elsewhere (the Linux keyring's format) are not a DPAPI blob.
  EXPECT_FALSE(dpapi.unprotect(std::string(60, '\x42')));
}

}  // namespace
}  // namespace pelmar
