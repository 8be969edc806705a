#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/data_protection.hpp"
#include "platform/platform.hpp"

namespace pelmar {
namespace {

// No Secret Service to reach: protecting fails with the reason instead of
// handing back anything in the clear, as a keyring out of reach.
TEST(ProtectionWithoutKeyring, ProtectAndUnprotectFail) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelmar-bus", 1);
  ::unsetenv("DISPLAY");
  auto sealed = make_platform().protection->protect("tok-secret");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().kind, ProtectionError::Kind::unreachable);
  EXPECT_NE(sealed.error().text.find("chaveiro do sistema indisponível"), std::string::npos) << sealed.error().text;
  EXPECT_EQ(sealed.error().text.find("tok-secret"), std::string::npos);
  auto opened = make_platform().protection->unprotect(std::string(40, 'x'));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ProtectionError::Kind::unreachable);
  EXPECT_NE(opened.error().text.find("chaveiro do sistema indisponível"), std::string::npos) << opened.error().text;
}

}  // namespace
}  // namespace pelmar
