/*
 * Tests base64 against known vectors and against input that is not in canonical form. It then
 * checks protect_text and unprotect_text through a fake protection that seals by wrapping bytes in
 * angle brackets, so each stored value can be predicted exactly. A sealed value is "protected:v1:"
 * followed by the base64 of what protect returned. Failures come back as errors carrying the
 * protection's kind and text, never as clear text.
 */
#include <gtest/gtest.h>

#include "platform/data_protection.hpp"

namespace pelmar {
using namespace std::string_view_literals;
namespace {

TEST(Base64, KnownVectorsRoundTrip) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\x00\x01"sv, "//4AAQ=="},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), std::string(plain)) << encoded;
  }
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  // Each string breaks one rule: missing or extra padding, nonzero leftover bits ("Zh==", "Zm9="),
  // data after padding, whitespace, a '-' from outside the alphabet, or padding at the start.
  for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v", "=Zm9"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

// Seals by wrapping, so the tests can see what went through the seam.
class WrappingProtection : public DataProtection {
 public:
  ProtectionResult<std::string> protect(std::string_view bytes) override {
    // Gives an unreachable error when unavailable is set, so a test can make sealing fail.
    if (unavailable) return protection_unreachable("serviço indisponível");
    return "<" + std::string(bytes) + ">";
  }
  ProtectionResult<std::string> unprotect(std::string_view bytes) override {
    // Anything shorter than two bytes or not wrapped in brackets is refused with a fixed text that
    // a test can match.
    if (bytes.size() < 2 || bytes.front() != '<' || bytes.back() != '>') return protection_refused("não confere");
    return std::string(bytes.substr(1, bytes.size() - 2));
  }
  bool unavailable = false;
};

TEST(ProtectedText, SealsThroughTheGivenProtectionAndReadsClearTextUnchanged) {
  WrappingProtection fake;
  auto stored = protect_text(fake, "tok-123");
  ASSERT_TRUE(stored);
  // "tok-123" is wrapped to "<tok-123>", and that result is base64-encoded behind the prefix.
  EXPECT_EQ(*stored, "protected:v1:" + base64_encode("<tok-123>"));
  EXPECT_TRUE(is_protected_text(*stored));
  EXPECT_EQ(unprotect_text(fake, *stored), "tok-123");
  // Older files hold the token itself.
  EXPECT_FALSE(is_protected_text("tok-123"));
  // The fake would refuse "tok-123", so unprotect_text must hand back unprefixed text without
  // asking the protection.
  EXPECT_EQ(unprotect_text(fake, "tok-123"), "tok-123");
  EXPECT_EQ(unprotect_text(fake, ""), "");
}

TEST(ProtectedText, FailuresAreErrorsNeverClearText) {
  WrappingProtection fake;
  fake.unavailable = true;
  auto sealed = protect_text(fake, "tok-123");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().kind, ProtectionError::Kind::unreachable);
  EXPECT_EQ(sealed.error().text, "serviço indisponível");

  // "@@@@" is not base64. The refusal must not repeat the input.
  auto not_base64 = unprotect_text(fake, "protected:v1:@@@@");
  ASSERT_FALSE(not_base64);
  EXPECT_EQ(not_base64.error().kind, ProtectionError::Kind::refused);
  EXPECT_EQ(not_base64.error().text.find("@@@@"), std::string::npos);
  // This is valid base64 of unwrapped bytes, so the fake's own refusal text comes through
  // unchanged.
  auto refused = unprotect_text(fake, "protected:v1:" + base64_encode("tok-123"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProtectionError::Kind::refused);
  EXPECT_EQ(refused.error().text, "não confere");
}

}  // namespace
}  // namespace pelmar
