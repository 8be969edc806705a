#pragma once
// The asynchronous run time: an io_context run by a few threads for tasks and
// timers, and a separate pool for blocking work (printing, printer listing).
#include <asio.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace pelmar {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 2, unsigned blocking_threads = 4);
  ~Runtime();  // stops the run time and joins its threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Starts a detached task: nobody awaits it; an exception ends only that
  // task and is reported on the console.
  void spawn(asio::awaitable<void> task);

  // Runs f() on the blocking pool and resumes the awaiting task on its own
  // executor afterwards, so no run-time thread waits. Empty when f threw.
  template <class F, class R = std::invoke_result_t<F&>>
  asio::awaitable<std::optional<R>> run_blocking(F f) {
    auto ex = co_await asio::this_coro::executor;
    // Named, not a temporary of the co_await expression: GCC 12 destroys
    // such temporaries twice.
    auto initiation = [this, ex](auto handler, F work) {
      asio::post(blocking_, [ex, work = std::move(work), handler = std::move(handler)]() mutable {
        std::optional<R> result;
        {
          // The work and its captures are gone before the task resumes.
          F job = std::move(work);
          try {
            result.emplace(job());
          } catch (...) {
          }
        }
        auto target = asio::get_associated_executor(handler, ex);
        asio::post(target, [handler = std::move(handler), result = std::move(result)]() mutable {
          std::move(handler)(std::move(result));
        });
      });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(
        std::move(initiation), asio::use_awaitable, std::move(f));
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

// The text of a caught exception, for the console.
std::string describe_exception(std::exception_ptr fault);

// Suspends the calling task without holding a thread.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace pelmar
