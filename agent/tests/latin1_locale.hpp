#pragma once
// Brazilian Portuguese in ISO-8859-1 as the process's locale, the way a store
// computer with an old setup runs: the C library's error texts then come in
// Latin-1 bytes ("N\xE3o \xE9 um diret\xF3rio"). The locale is compiled by
// localedef into a folder of its own (no root, nothing shared), made current
// for the test and undone afterwards.
//
//   Latin1Locale locale;
//   if (!locale.why_unavailable().empty()) GTEST_SKIP() << locale.why_unavailable();
#include <fcntl.h>
#include <langinfo.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "temp_dir.hpp"

extern char** environ;

namespace pelmar {

class Latin1Locale {
 public:
  static constexpr const char* kName = "pt_BR.ISO-8859-1";

  Latin1Locale() {
    const std::string folder = (dir_.path() / kName).string();
    const std::string log = (dir_.path() / "localedef.log").string();
    if (!compile(folder, log)) return;
    previous_ = std::setlocale(LC_ALL, nullptr);
    save_env("LOCPATH", locpath_);
    save_env("LANGUAGE", language_);
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    ::unsetenv("LANGUAGE");  // would choose the messages' language over the locale's
    if (std::setlocale(LC_ALL, kName) == nullptr) {
      why_ = std::string("setlocale refused ") + kName + " compiled by localedef";
    } else if (std::string(nl_langinfo(CODESET)) != "ISO-8859-1") {
      why_ = std::string("the locale's character set is ") + nl_langinfo(CODESET);
    } else if (std::string(std::strerror(ENOTDIR)).find('\xE3') == std::string::npos) {
      why_ = "the C library has no Brazilian Portuguese messages (libc.mo for pt_BR)";
    }
  }

  ~Latin1Locale() {
    if (!previous_) return;
    std::setlocale(LC_ALL, previous_->c_str());
    restore_env("LOCPATH", locpath_);
    restore_env("LANGUAGE", language_);
  }

  Latin1Locale(const Latin1Locale&) = delete;
  Latin1Locale& operator=(const Latin1Locale&) = delete;

  // Empty when the locale is current.
  const std::string& why_unavailable() const { return why_; }

 private:
  bool compile(const std::string& folder, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {"localedef", "-i", "pt_BR", "-f", "ISO-8859-1", folder.c_str(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "localedef", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      why_ = std::string("localedef cannot be started: ") + std::strerror(rc);
      return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit status 1 means warnings only: the locale is written all the same.
    if (!std::filesystem::exists(std::filesystem::path(folder) / "LC_CTYPE")) {
      std::ostringstream text;
      text << std::ifstream(log).rdbuf();
      why_ = "localedef could not make " + std::string(kName) + ": " + text.str();
      return false;
    }
    return true;
  }

  static void save_env(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore_env(const char* name, const std::optional<std::string>& slot) {
    if (slot) ::setenv(name, slot->c_str(), 1);
    else ::unsetenv(name);
  }

  TempDir dir_;
  std::string why_;
  std::optional<std::string> previous_, locpath_, language_;
};

}  // namespace pelmar
