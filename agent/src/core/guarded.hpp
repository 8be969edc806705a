#pragma once
// A value behind a mutex that becomes damaged when an operation fails while
// holding it. A damaged state keeps its last value; nothing clears the flag.
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace pelmar {

template <class T>
class Guarded {
 public:
  explicit Guarded(T initial = T{}) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(value) under the lock. Empty when the state is damaged, or when f
  // throws (which damages it). A void f yields std::monostate on success.
  template <class F>
  auto with(F&& f) {
    using R = std::invoke_result_t<F, T&>;
    using Out = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::lock_guard lock(mutex_);
    if (damaged_) return std::optional<Out>{};
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(value_);
        return std::optional<Out>{std::monostate{}};
      } else {
        return std::optional<Out>{std::forward<F>(f)(value_)};
      }
    } catch (...) {
      damaged_ = true;
      return std::optional<Out>{};
    }
  }

  bool damaged() const {
    std::lock_guard lock(mutex_);
    return damaged_;
  }

  // What a failed holder leaves behind; also how tests reach that state.
  void mark_damaged() {
    std::lock_guard lock(mutex_);
    damaged_ = true;
  }

 private:
  mutable std::mutex mutex_;
  bool damaged_ = false;
  T value_;
};

// A handle to one shared state: every copy refers to the same state.
template <class S>
class SharedState {
 public:
  explicit SharedState(std::shared_ptr<S> state) : state_(std::move(state)) {}
  S& state() const { return *state_; }

 private:
  std::shared_ptr<S> state_;
};

}  // namespace pelmar
