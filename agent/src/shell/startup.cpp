/*
 * Runs the agent from start to finish. It builds the application context on a thread with a large
 * stack, asks the backend for an App that sends page commands to invoke_handler, and passes
 * setup_app to the event loop. setup_app restores the session and the printer settings from the
 * app data directory and registers them, with a fresh worker status, as managed states. It then
 * spawns the worker, turns a window close into hiding, and builds the tray menu, whose clicks go
 * to on_tray_menu_event. Any failure before or during setup ends the process through fatal.
 */
#include "shell/startup.hpp"

#include <cstdio>
#include <cstdlib>

#include "agent/commands.hpp"
#include "agent/worker.hpp"
#include "core/console.hpp"
#include "json/format.hpp"
#include "platform/thread_stack.hpp"
#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/window_icon.hpp"

namespace pelmar::shell {
namespace {

// 8 * 1024 * 1024 = 8,388,608 bytes, the 8MiB named in the thread failure text in run.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

}  // namespace

// stdout is flushed first so earlier console lines come before the message. std::_Exit runs no
// atexit handlers or static destructors and does not flush streams, so both flushes are needed for
// the text to appear.
[[noreturn]] void fatal(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

std::string directory_line(const std::filesystem::path& dir) {
  return "Diretório local: " + json::quote_escaped(dir.native());
}

Result<AppContext> build_app_context() {
  AppContext ctx;
  ctx.assets = embedded_assets();
  // Checking here makes an asset table without the page fail before the backend builds anything.
  if (!serve_asset(ctx.assets, "/index.html")) return fail("the asset table holds no /index.html");
  ctx.content_security_policy = content_security_policy();
  ctx.default_window_icon = Icon{kIconSize, kIconSize, window_icon_rgba()};
  return ctx;
}

[[noreturn]] void run(Backend& backend) {
  // Starts as an error, so the check below also fails if the lambda never assigns it.
  Result<AppContext> context = fail("not built");
  // context is captured by reference and read as soon as this call returns, so the lambda must
  // have finished by then.
  auto started = run_on_thread_with_stack(kContextStackBytes, [&] { context = build_app_context(); });
  if (!started) fatal("unable to create thread with 8MiB stack");
  if (!context) fatal("failed to create the application context: " + context.error());

  auto app = backend.build(*context, invoke_handler);
  if (!app) fatal("error while running application: " + app.error());

  (*app)->run_event_loop([](App& a) {
    // The loop is already running at this point, and setup runs only once, so a failed setup
    // cannot be retried and ends the process.
    if (auto ok = setup_app(a); !ok) fatal("Failed to setup app: " + ok.error());
  });
  // The event loop ends only by ending the process.
  fatal("the event loop returned");
}

Status setup_app(App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Erro obtendo diretório do app: " + dir.error());
  console_out(directory_line(*dir));

  // Both stores are read from files under the app data directory, session.json here and
  // printer.json below.
  SessionStore session = restore_session(*dir / "session.json", app.platform());
  WorkerStatus status = new_worker_status();
  app.manage(status);
  app.manage(session);
  PrinterSettingsStore settings = restore_default_printer(*dir / "printer.json", app.platform());
  app.manage(settings);

  // The worker gets the same session, settings and status objects that were just passed to manage.
  app.spawn(run_worker(app.platform(), session, settings, status, app.api_base_url()));

  // With no window labelled kMainWindow, close requests are not intercepted.
  if (Window* window = app.window(kMainWindow)) {
    // The handler keeps the raw window pointer, so the window must outlive it.
    window->on_window_event([window](WindowEvent& event) { hide_on_close(*window, event); });
  }

  // The ids "open" and "quit" must match the ones compared in on_tray_menu_event.
  auto open = app.create_menu_item({"open", "Abrir Pelmar Print", true, std::nullopt});
  // Re-wraps the error so it can be returned as a Status.
  if (!open) return std::unexpected(open.error());
  auto quit = app.create_menu_item({"quit", "Sair do Pelmar Print", true, std::nullopt});
  if (!quit) return std::unexpected(quit.error());
  auto menu = app.create_menu({std::move(*open), std::move(*quit)});
  if (!menu) return std::unexpected(menu.error());

  auto tray = app.create_tray_icon(*menu, app.default_window_icon(), on_tray_menu_event);
  if (!tray) return std::unexpected(tray.error());
  return {};
}

void on_tray_menu_event(App& app, const MenuEvent& event) {
  // Any id other than "open" or "quit" is ignored.
  if (event.id == "open") {
    if (Window* window = app.window(kMainWindow)) {
      (void)window->show();
      (void)window->set_focus();
    }
  } else if (event.id == "quit") {
    console_out("Encerrando agente...");
    // exit does not return, so nothing after this line runs.
    app.exit(0);
  }
}

void hide_on_close(Window& window, WindowEvent& event) {
  // Every other kind of event passes through untouched.
  if (event.kind != WindowEvent::Kind::close_requested) return;
  // Marks the close as prevented, so the window is only hidden and the agent keeps running behind
  // the tray icon.
  event.prevent_close();
  (void)window.hide();
  console_out("Janela escondida. Agente continua rodando.");
}

}  // namespace pelmar::shell
