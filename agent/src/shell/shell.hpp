#pragma once
// The desktop shell as the start-up logic sees it: a small seam with a GTK
// implementation (linux/) and scripted fakes in the tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio.hpp>

#include "agent/agent_context.hpp"
#include "agent/command_call.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace pelmar::shell {

struct WindowEvent {
  enum class Kind { close_requested, other };
  Kind kind = Kind::other;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

class Window {
 public:
  virtual ~Window() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  // Called on the main thread for every event of the window.
  virtual void on_window_event(std::function<void(WindowEvent&)> handler) = 0;
};

struct MenuItemSpec {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

// Backend handles: what the backend built, shared with whoever holds them.
struct MenuItem {
  MenuItemSpec spec;
  std::shared_ptr<void> native;
};
struct Menu {
  std::vector<MenuItem> items;
  std::shared_ptr<void> native;
};

struct MenuEvent {
  std::string id;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

class App;
using MenuHandler = std::function<void(App&, const MenuEvent&)>;

// The application handle given to the setup hook and the menu handler.
class App {
 public:
  virtual ~App() = default;
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual const Platform& platform() const = 0;
  // Shared states for the commands, each registered once, by kind.
  virtual void manage(WorkerStatus status) = 0;
  virtual void manage(SessionStore session) = 0;
  virtual void manage(PrinterSettingsStore settings) = 0;
  // A detached task on the asynchronous run time.
  virtual void spawn(asio::awaitable<void> task) = 0;
  virtual const std::string& api_base_url() const = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual Result<MenuItem> create_menu_item(MenuItemSpec spec) = 0;
  virtual Result<Menu> create_menu(std::vector<MenuItem> items) = 0;
  virtual std::optional<Icon> default_window_icon() const = 0;
  // The icon lives until the process ends.
  virtual Status create_tray_icon(const Menu& menu, std::optional<Icon> icon, MenuHandler handler) = 0;
  // Ends the event loop and the process with `code`; does not return.
  [[noreturn]] virtual void exit(int code) = 0;
  // Creates window `main`, calls `setup` once, then runs the event loop for
  // the life of the process.
  [[noreturn]] virtual void run_event_loop(const std::function<void(App&)>& setup) = 0;
};

// What the application is built from (built once, on a thread of its own).
struct AppContext {
  std::span<const struct EmbeddedAsset> assets;
  std::string content_security_policy;
  std::optional<Icon> default_window_icon;
};

using CommandHandler = std::function<bool(const std::shared_ptr<const AgentContext>&, CommandCall&)>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<std::unique_ptr<App>> build(const AppContext& context, CommandHandler handler) = 0;
};

}  // namespace pelmar::shell
