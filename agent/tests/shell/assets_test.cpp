// The compiled-in page against the dist/ folder it was made from.
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace pelmar::shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, so the comparison is byte-exact.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names match exactly and the first match wins. A missing header compares as "<absent>", which
// reads clearly in a failure.
std::string header(const AssetResponse& r, const std::string& name) {
  for (auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<absent>";
}

TEST(Assets, EveryDistFileIsServedByteExactWithTypeAndPolicy) {
  const fs::path dist = PELMAR_DIST_DIR;
  const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                    {".js", "text/javascript; charset=utf-8"},
                                                    {".css", "text/css; charset=utf-8"},
                                                    {".svg", "image/svg+xml"}};
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // This turns dist/assets/app.js into "/assets/app.js", with forward slashes on every platform.
    const std::string path = "/" + e.path().lexically_relative(dist).generic_string();
    auto r = serve_asset(embedded_assets(), path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, read_bytes(e.path())) << path;
    auto type = types.find(e.path().extension().string());
    // Any new file extension in dist needs an entry in types.
    ASSERT_NE(type, types.end()) << "no expected type for " << path;
    EXPECT_EQ(r->mime, type->second) << path;
    EXPECT_EQ(header(*r, "Content-Type"), type->second) << path;
    EXPECT_EQ(header(*r, "Content-Security-Policy"), content_security_policy()) << path;
  }
  // Together with the loop, this shows the table holds exactly as many entries as dist has files.
  EXPECT_EQ(embedded_assets().size(), files);
  // This keeps an empty or stripped dist folder from passing without checking anything.
  EXPECT_GE(files, 3u);
}

TEST(Assets, RootIsTheIndexAndUnknownPathsAreErrors) {
  auto root = serve_asset(embedded_assets(), "/");
  auto index = serve_asset(embedded_assets(), "/index.html");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(root->body, index->body);
  // The list covers an unknown file, a path without a leading slash, a directory, and a path that
  // climbs with "..".
  for (std::string_view p : {"/nope.js", "index.html", "/assets", "/../index.html"})
    EXPECT_FALSE(serve_asset(embedded_assets(), p)) << p;
}

TEST(Assets, DamagedCompressedBytesAreAnErrorNotAPage) {
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  // Bytes that do not decompress must give the named error, not a page.
  const EmbeddedAsset table[] = {{"/index.html", "text/html", junk, 100}};
  auto r = serve_asset(table, "/index.html");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset /index.html is damaged");
}

TEST(Assets, PolicyLetsThePageTalkOnlyToTheBridge) {
  // The comparison is exact, so any change to the policy must be repeated here. connect-src allows
  // only the bridge scheme and its localhost address.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src pelmar-bridge: http://pelmar-bridge.localhost; font-src 'self'; object-src 'none'; "
            "base-uri 'self'; frame-src 'none'");
}

}  // namespace
}  // namespace pelmar::shell
