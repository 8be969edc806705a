#pragma once
// The services scripts/with-services starts for a test run. A test that needs
// one skips with the reason when they are absent (a test binary run by hand),
// rather than failing or reaching the user's own print server or keyring.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace pelmar {

enum class TestService { print_server, keyring };

inline bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Why the service cannot be used here; empty when it can.
inline std::optional<std::string> missing_test_service(TestService s) {
  switch (s) {
    case TestService::print_server:
      if (env_set("CUPS_SERVER") && env_set("PELMAR_CUPS_OUT") && env_set("CUPS_TEST_ROOT")) return std::nullopt;
      return "needs the private print server (CUPS_SERVER, PELMAR_CUPS_OUT): run under scripts/with-services";
    case TestService::keyring:
      if (env_set("DBUS_SESSION_BUS_ADDRESS") && env_set("PELMAR_TEST_KEYRING")) return std::nullopt;
      return "needs the private session bus and keyring (PELMAR_TEST_KEYRING): run under scripts/with-services";
  }
  return "unknown service";
}

}  // namespace pelmar

// In a test body or SetUp(): skips the test when the service is absent.
#define PELMAR_NEEDS(service)                                                             \
  if (auto pelmar_missing_ = ::pelmar::missing_test_service(::pelmar::TestService::service)) \
  GTEST_SKIP() << *pelmar_missing_
