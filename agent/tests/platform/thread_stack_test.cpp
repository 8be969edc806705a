#include "platform/thread_stack.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace pelmar {
namespace {

constexpr std::size_t kFrameBytes = 64 * 1024;

// Goes `depth` frames of kFrameBytes deep and gives the lowest address reached.
[[gnu::noinline]] std::uintptr_t descend(int depth) {
  volatile char frame[kFrameBytes];
  frame[0] = static_cast<char>(depth);
  frame[kFrameBytes - 1] = frame[0];
  const auto here = reinterpret_cast<std::uintptr_t>(&frame[0]);
  if (depth == 0) return here;
  const std::uintptr_t below = descend(depth - 1);
  frame[1] = frame[0];  // keeps the frame alive after the call
  return below;
}

// 24 MiB of frames: more than any system's default thread stack (1 MiB on
// Windows, 8 MiB on Linux), so the requested size must have been given.
TEST(ThreadStack, WorkRunsOnAStackOfTheRequestedSize) {
  const int depth = 24 * 1024 * 1024 / kFrameBytes;
  std::uintptr_t top = 0;
  std::uintptr_t bottom = 0;
  bool ran = false;
  auto status = run_on_thread_with_stack(64u << 20, [&] {
    volatile char marker = 0;
    top = reinterpret_cast<std::uintptr_t>(&marker);
    bottom = descend(depth);
    ran = true;
  });
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(ran);
  EXPECT_GE(top - bottom, static_cast<std::uintptr_t>(depth) * kFrameBytes);
}

}  // namespace
}  // namespace pelmar
