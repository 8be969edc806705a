// The agent's entry point.
#include <span>
#include <string_view>

#include "shell/linux/gtk_shell.hpp"
#include "shell/startup.hpp"

#ifndef PELMAR_AUTOMATION
#define PELMAR_AUTOMATION 0
#endif

namespace pelmar::shell {

// WebKitWebDriver starts the program with --automation; only a test build listens.
[[noreturn]] void app_main(std::span<char*> args) {
  bool automation = false;
  for (std::string_view arg : args) automation = automation || (PELMAR_AUTOMATION && arg == "--automation");
  auto backend = make_gtk_backend({PELMAR_API_BASE_URL, automation});
  run(*backend);
}

}  // namespace pelmar::shell

int main(int argc, char** argv) { pelmar::shell::app_main(std::span<char*>(argv, static_cast<std::size_t>(argc))); }
