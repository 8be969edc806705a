#pragma once
// The default window icon, compiled in from icons/32x32.rgba.
#include <cstdint>
#include <span>

namespace pelmar::shell {

// 32 x 32 straight RGBA pixels, rows top to bottom (4,096 bytes).
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace pelmar::shell
