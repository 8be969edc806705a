#pragma once
// A fresh folder for one test, removed with everything in it afterwards.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace pelmar {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only if the folder did not exist.
    std::random_device random;
    do {
      path_ = std::filesystem::temp_directory_path() / ("pelmar-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "pelmar-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      throw std::filesystem::filesystem_error("mkdtemp", tmpl, std::error_code(errno, std::generic_category()));
    }
    path_ = tmpl;
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pelmar
