#pragma once
// Runs a call that must not block on a thread of its own, so a test that
// finds it blocked fails instead of hanging.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace pelmar::testing {

// f()'s result; none when it has not returned within `limit`. A blocked call
// is left on its thread, which ends with the test process.
template <class F>
auto within_time(F f, std::chrono::seconds limit = std::chrono::seconds(10)) -> std::optional<decltype(f())> {
  using R = decltype(f());
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  std::thread([done, f = std::move(f)]() mutable { done->set_value(f()); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace pelmar::testing
