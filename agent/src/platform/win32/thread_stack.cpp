/*
 * Runs a callable on a new Windows thread with a chosen stack reservation and waits for it; the
 * std::function is passed by address, which works because the caller blocks until the thread ends.
 */
#include "platform/thread_stack.hpp"

#include <windows.h>

#include <process.h>

#include "platform/win32/win32_text.hpp"

namespace pelmar {
namespace {

unsigned __stdcall trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  // _beginthreadex, not CreateThread: the C run time of the thread is set up.
  const auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), trampoline,
                                     const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr);
  // _beginthreadex returns 0 on failure and leaves the reason in the last error.
  if (handle == 0) return fail(win32::os_error_text(GetLastError()));
  const HANDLE thread = reinterpret_cast<HANDLE>(handle);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace pelmar
