#pragma once
// The page's files compiled into the program, compressed, and how the shell
// answers a request for one of them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace pelmar::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  std::span<const unsigned char> brotli;
  std::size_t size;  // decompressed
};

// Generated at build time from the page's dist/ folder, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// The page's content security policy as the shell sends it.
std::string content_security_policy();

struct AssetResponse {
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
  std::string body;
};

// The asset at a request path ("/" stands for "/index.html"); an error when
// there is none or its bytes do not decompress.
Result<AssetResponse> serve_asset(std::span<const EmbeddedAsset> table, std::string_view path);

}  // namespace pelmar::shell
