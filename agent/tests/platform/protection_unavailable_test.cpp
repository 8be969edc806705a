#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/data_protection.hpp"
#include "platform/platform.hpp"

namespace pelmar {
namespace {

// No Secret Service to reach: protecting fails with the reason instead of
// handing back anything in the clear.
TEST(ProtectionWithoutKeyring, ProtectAndUnprotectFail) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelmar-bus", 1);
  ::unsetenv("DISPLAY");
  auto sealed = make_platform().protection->protect("tok-secret");
  ASSERT_FALSE(sealed);
  EXPECT_NE(sealed.error().find("chaveiro do sistema indisponível"), std::string::npos) << sealed.error();
  EXPECT_EQ(sealed.error().find("tok-secret"), std::string::npos);
  auto opened = make_platform().protection->unprotect(std::string(40, 'x'));
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("chaveiro do sistema indisponível"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace pelmar
