// Turns the page's build output into a C++ source holding every file
// Brotli-compressed, keyed by its path below the folder ("/index.html").
//   pelmar-embed-assets <dist folder> <output .cpp>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string> kTypes = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
    {".png", "image/png"},                 {".ico", "image/x-icon"},
    {".json", "application/json"},         {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
};

bool compress(const std::string& in, std::string& out) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <dist folder> <output .cpp>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_regular_file(root / "index.html", ec)) {
    std::fprintf(stderr, "embed-assets: %s has no index.html; build the page first (npm run build)\n",
                 root.c_str());
    return 1;
  }
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());

  std::ostringstream data, table;
  size_t n = 0;
  for (auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "embed-assets: cannot read %s\n", f.c_str());
      return 1;
    }
    std::string packed;
    if (!compress(bytes, packed)) {
      std::fprintf(stderr, "embed-assets: cannot compress %s\n", f.c_str());
      return 1;
    }
    auto type = kTypes.find(f.extension().string());
    std::string mime = type == kTypes.end() ? "application/octet-stream" : type->second;
    data << "constexpr unsigned char a" << n << "[] = {";
    for (size_t i = 0; i < packed.size(); ++i) {
      if (i % 24 == 0) data << "\n ";
      data << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ',';
    }
    data << "\n};\n";
    // Appended, not "/" + path: GCC 12 warns falsely (-Wrestrict) on that operator+ at -O2.
    std::string key = "/";
    key += f.lexically_relative(root).generic_string();
    table << "    {" << cpp_string(key) << ", "
          << cpp_string(mime) << ", {a" << n << ", sizeof a" << n << "}, " << bytes.size() << "},\n";
    ++n;
  }

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "// Generated from the page's build output; do not edit.\n"
      << "#include \"shell/assets.hpp\"\n\nnamespace pelmar::shell {\nnamespace {\n\n"
      << data.str() << "\nconstexpr EmbeddedAsset kAssets[] = {\n"
      << table.str() << "};\n\n}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n\n"
      << "}  // namespace pelmar::shell\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "embed-assets: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
