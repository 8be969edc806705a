/*
 * Runs a callable on a new POSIX thread with a chosen stack size and joins it; the std::function
 * is passed by address, which works because the caller waits for the thread to end.
 */
#include "platform/thread_stack.hpp"

#include <pthread.h>

#include <cstring>

#include "platform/linux/locale_text.hpp"

namespace pelmar {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(locale_text_to_utf8(std::strerror(rc)));
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  // If setstacksize refuses the size, creation is skipped and that error number goes to strerror
  // below.
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(locale_text_to_utf8(std::strerror(rc)));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace pelmar
