/*
 * Runs the Runtime: a work guard keeps the io_context threads running while idle, tasks are
 * spawned detached, and a timer-based sleep suspends a task without holding a thread.
 */
#include "runtime/runtime.hpp"

#include "core/console.hpp"

namespace pelmar {

Runtime::Runtime(unsigned threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  // work_ is a member declared before threads_, so the guard exists before any run() starts and
  // run() does not return at once.
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  // The io threads are joined before the blocking pool is stopped. Handlers still queued on io_
  // are not run.
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  blocking_.stop();
  blocking_.join();
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr fault) {
    if (fault) console_err("Tarefa interrompida por um erro inesperado: " + describe_exception(fault));
  });
}

std::string describe_exception(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "erro desconhecido";
  }
}

// The timer uses the calling task's own executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace pelmar
