#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

namespace pelmar {
namespace {

// The promises and futures are declared before the run time: a task may still
// be inside set_value when the waiting test thread wakes, so they must outlive
// the run time's threads (with no futex, as on Windows, the wake-up touches the
// shared state after the waiter may already have returned).
TEST(Runtime, BlockingWorkDoesNotOccupyTheRunTimeThread) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<std::string> slow_done, timer_done;
  auto slow_result = slow_done.get_future();
  auto timer_result = timer_done.get_future();
  Runtime rt(1, 2);  // one run-time thread only

  // A coroutine lambda's captures live in the lambda object: keep it alive.
  auto slow = [&]() -> asio::awaitable<void> {
    auto work = [released] {
      released.wait();
      return std::string("printed");
    };
    auto r = co_await rt.run_blocking(std::move(work));
    slow_done.set_value(r.value_or("none"));
  };
  // While the blocking work waits, the single run-time thread still runs timers.
  auto tick = [&]() -> asio::awaitable<void> {
    co_await sleep_for(std::chrono::milliseconds(1));
    timer_done.set_value("tick");
    release.set_value();
  };
  rt.spawn(slow());
  rt.spawn(tick());

  EXPECT_EQ(timer_result.get(), "tick");
  EXPECT_EQ(slow_result.get(), "printed");
}

TEST(Runtime, BlockingWorkThatThrowsGivesNothing) {
  std::promise<bool> done;
  auto result = done.get_future();
  Runtime rt;
  auto task = [&]() -> asio::awaitable<void> {
    auto r = co_await rt.run_blocking([]() -> int { throw std::runtime_error("boom"); });
    done.set_value(r.has_value());
  };
  rt.spawn(task());
  EXPECT_FALSE(result.get());
}

}  // namespace
}  // namespace pelmar
