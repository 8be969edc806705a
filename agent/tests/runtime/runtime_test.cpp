#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

namespace pelmar {
namespace {

TEST(Runtime, BlockingWorkDoesNotOccupyTheRunTimeThread) {
  Runtime rt(1, 2);  // one run-time thread only
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<std::string> slow_done, timer_done;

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

  EXPECT_EQ(timer_done.get_future().get(), "tick");
  EXPECT_EQ(slow_done.get_future().get(), "printed");
}

TEST(Runtime, BlockingWorkThatThrowsGivesNothing) {
  Runtime rt;
  std::promise<bool> done;
  auto task = [&]() -> asio::awaitable<void> {
    auto r = co_await rt.run_blocking([]() -> int { throw std::runtime_error("boom"); });
    done.set_value(r.has_value());
  };
  rt.spawn(task());
  EXPECT_FALSE(done.get_future().get());
}

}  // namespace
}  // namespace pelmar
