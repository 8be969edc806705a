# Writes the window icon's RGBA bytes as a C++ array: -DIN=<.rgba> -DOUT=<.cpp>
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" len)
math(EXPR bytes "${len} / 2")
if(NOT bytes EQUAL 4096)
  message(FATAL_ERROR "${IN}: ${bytes} bytes, a 32 x 32 RGBA icon has 4096")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE ${OUT} "// Generated from icons/32x32.rgba; do not edit.
#include \"shell/window_icon.hpp\"

namespace pelmar::shell {
namespace {
constexpr std::uint8_t kIcon[] = {${body}};
}  // namespace
std::span<const std::uint8_t> window_icon_rgba() { return kIcon; }
}  // namespace pelmar::shell
")
