// The agent's entry point.
#include <cstdlib>

#include "api/client.hpp"
#include "platform/platform.hpp"
#include "shell/linux/gtk_shell.hpp"
#include "shell/startup.hpp"

#ifndef PELMAR_AUTOMATION
#define PELMAR_AUTOMATION 0
#endif

namespace pelmar::shell {

[[noreturn]] void app_main() {
  // Without automation nothing may open the page to other processes: WebKit
  // would start an inspector server for these switches with its first web context.
  if (!PELMAR_AUTOMATION) clear_inspector_switches();
  // WebKitWebDriver starts the program with the address of its inspector
  // server in the environment; only a test build answers it.
  const bool automation = PELMAR_AUTOMATION && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  auto backend = make_gtk_backend({make_platform(), std::string(api_base_url()), automation});
  run(*backend);
}

}  // namespace pelmar::shell

int main() { pelmar::shell::app_main(); }
