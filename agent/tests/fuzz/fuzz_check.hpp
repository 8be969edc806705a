#pragma once
// What the fuzz targets share: a failed property aborts, so libFuzzer keeps
// the input that broke it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace pelmar::fuzz {

inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first byte picks a case; the rest is the input.
inline unsigned take_selector(std::string_view& input) {
  if (input.empty()) return 0;
  unsigned selector = static_cast<unsigned char>(input.front());
  input.remove_prefix(1);
  return selector;
}

}  // namespace pelmar::fuzz
