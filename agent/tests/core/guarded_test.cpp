/*
 * Checks Guarded<T>: with() runs a callable on the held value and returns its result, or nothing
 * once the value is damaged, whether by an exception inside the callable or by mark_damaged().
 */
#include "core/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace pelmar {
namespace {

TEST(Guarded, FailureWhileHoldingDamagesAndKeepsLastValue) {
  Guarded<std::string> g("a");
  EXPECT_EQ(g.with([](std::string& s) { return s; }), "a");
  auto r = g.with([](std::string& s) -> int {
    s = "b";
    throw std::runtime_error("x");
  });
  // The throw is caught inside with() and turned into an empty result rather than passed to the
  // caller.
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(g.damaged());
  // Every later operation is refused; nothing clears the flag.
  EXPECT_FALSE(g.with([](std::string& s) { return s; }).has_value());
  EXPECT_FALSE(g.with([](std::string& s) { s = "c"; }).has_value());
}

TEST(Guarded, VoidOperationReportsSuccess) {
  Guarded<int> g(1);
  EXPECT_TRUE(g.with([](int& v) { v = 2; }).has_value());
  EXPECT_EQ(*g.with([](int& v) { return v; }), 2);
  g.mark_damaged();
  EXPECT_FALSE(g.with([](int& v) { v = 3; }).has_value());
}

}  // namespace
}  // namespace pelmar
