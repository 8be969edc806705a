#pragma once
// Running work on a thread with a stack of a given size.
#include <cstddef>
#include <functional>

#include "core/result.hpp"

namespace pelmar {

// Runs `work` on a new thread whose stack holds `stack_bytes` and waits for it.
// An error only when the thread cannot be created; `work` has not run then.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace pelmar
