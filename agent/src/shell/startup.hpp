#pragma once
// The agent's start-up: building the application, the setup hook and the
// handlers of the tray menu and of the window.
#include <filesystem>
#include <string>

#include "shell/shell.hpp"

namespace pelmar::shell {

// Builds the application on `backend` and runs it; ends the process.
[[noreturn]] void run(Backend& backend);

Status setup_app(App& app);
void on_tray_menu_event(App& app, const MenuEvent& event);
void hide_on_close(Window& window, WindowEvent& event);

// The context from the compiled-in configuration; an error when the asset
// table lacks the page.
Result<AppContext> build_app_context();

// "Diretório local: "..."", the path quoted and escaped for reading.
std::string directory_line(const std::filesystem::path& dir);

// Writes the message to standard error and ends the process with code 101.
[[noreturn]] void fatal(const std::string& message);

}  // namespace pelmar::shell
