/*
 * Serves the page's embedded, compressed files. A request path is matched exactly against the
 * table, the asset is decompressed into a buffer of its recorded size, and the response carries
 * the content type, the security policy and a nosniff header. Any lookup or decompression failure
 * becomes an error result.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "shell/app_config.hpp"

namespace pelmar::shell {
namespace {

Result<std::string> decompress(const EmbeddedAsset& asset) {
  // The buffer has the recorded size. A stream that decodes to more does not fit and fails, and
  // one that decodes to less is caught by the size check.
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    return fail("asset " + std::string(asset.path) + " is damaged");
  return out;
}

}  // namespace

std::string content_security_policy() {
  // The directives are joined with "; ", which gives "default-src 'self'; script-src 'self'; ..."
  // up to "frame-src 'none'".
  static constexpr std::array directives = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data:",
      kBridgeConnectSrc,
      "font-src 'self'",
      "object-src 'none'",
      "base-uri 'self'",
      "frame-src 'none'",
  };
  std::string out;
  for (auto d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

Result<AssetResponse> serve_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  // Only an empty path and "/" map to the index. A path such as "/a/" is looked up as written.
  if (path.empty() || path == "/") path = "/index.html";
  // The match is a linear, exact, case-sensitive comparison, and a query string is not stripped
  // first.
  auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return a.path == path; });
  if (it == table.end()) return fail("asset " + std::string(path) + " not found");
  auto body = decompress(*it);
  // The decompression error is passed on as it is.
  if (!body) return std::unexpected(body.error());
  AssetResponse r;
  r.mime = it->mime;
  r.headers = {{"Content-Type", r.mime},
               {"Content-Security-Policy", content_security_policy()},
               {"X-Content-Type-Options", "nosniff"}};
  r.body = std::move(*body);
  return r;
}

}  // namespace pelmar::shell
