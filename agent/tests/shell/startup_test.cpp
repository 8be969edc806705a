// Start-up, setup hook and the tray and window handlers on a scripted shell.
#include "shell/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/console.hpp"
#include "shell/assets.hpp"
#include "temp_dir.hpp"

namespace pelmar::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// FakeApp::exit throws this instead of ending the process, which keeps its [[noreturn]] promise
// and lets a test catch the requested code.
struct ExitRequested {
  int code;
};

// Logs every show, hide and focus request in order and keeps the window-event handler so tests can
// check that one was registered.
class FakeWindow final : public Window {
 public:
  Status show() override { return record("show"); }
  Status hide() override { return record("hide"); }
  Status set_focus() override { return record("focus"); }
  void on_window_event(std::function<void(WindowEvent&)> h) override { handler = std::move(h); }
  // Even when failing is set, the call is recorded before the error is returned, so tests see the
  // attempt.
  Status record(std::string what) {
    calls.push_back(std::move(what));
    // A failing window request is ignored by its callers.
    return failing ? Status(fail("window gone")) : Status();
  }
  std::vector<std::string> calls;
  std::function<void(WindowEvent&)> handler;
  bool failing = false;
};

// Records what the setup asks of the shell; each step can be made to fail.
class FakeApp final : public App {
 public:
  explicit FakeApp(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Returns the folder without creating it, so the later exists check shows whether setup_app made
  // it.
  Result<std::filesystem::path> app_data_dir() override {
    if (fail_step == "dir") return fail("no home");
    return dir_;
  }
  const Platform& platform() const override { return platform_; }
  // Each manage overload and spawn only logs. The spawned awaitable is dropped and never runs.
  void manage(WorkerStatus) override { log.push_back("manage status"); }
  void manage(SessionStore) override { log.push_back("manage session"); }
  void manage(PrinterSettingsStore) override { log.push_back("manage settings"); }
  void spawn(asio::awaitable<void>) override { log.push_back("spawn"); }
  const std::string& api_base_url() const override { return url_; }
  // Only the label "main" resolves, and only while has_window is true. Every other label gets
  // null.
  Window* window(std::string_view label) override { return label == "main" && has_window ? &main : nullptr; }
  // Logs "item <id> <text>", plus " enabled" or " accel" when those are set. A fail_step of "item
  // <id>" refuses just that item.
  Result<MenuItem> create_menu_item(MenuItemSpec spec) override {
    if (fail_step == "item " + spec.id) return fail("item refused");
    log.push_back("item " + spec.id + " " + spec.text + (spec.enabled ? " enabled" : "") +
                  (spec.accelerator ? " accel" : ""));
    return MenuItem{std::move(spec), nullptr};
  }
  // Logs "menu" followed by each item id in order.
  Result<Menu> create_menu(std::vector<MenuItem> items) override {
    if (fail_step == "menu") return fail("menu refused");
    std::string ids;
    for (auto& i : items) ids += " " + i.spec.id;
    log.push_back("menu" + ids);
    return Menu{std::move(items), nullptr};
  }
  std::optional<Icon> default_window_icon() const override { return icon; }
  // Logs the item count and whether an icon came, then keeps the handler so tests can fire tray
  // events later.
  Status create_tray_icon(const Menu& menu, std::optional<Icon> i, MenuHandler handler) override {
    if (fail_step == "tray") return fail("no tray");
    log.push_back("tray " + std::to_string(menu.items.size()) + (i ? " icon" : " no icon"));
    tray_handler = std::move(handler);
    return {};
  }
  [[noreturn]] void exit(int code) override { throw ExitRequested{code}; }
  // Runs setup once and then exits with 0, which throws ExitRequested{0}.
  [[noreturn]] void run_event_loop(const std::function<void(App&)>& setup) override {
    setup(*this);
    exit(0);
  }

  std::vector<std::string> log;
  std::string fail_step;
  bool has_window = true;
  FakeWindow main;
  // A 32 by 32 icon with empty pixel data, enough to tell "icon" from "no icon".
  std::optional<Icon> icon = Icon{32, 32, {}};
  MenuHandler tray_handler;

 private:
  std::filesystem::path dir_;
  Platform platform_ = make_platform();
  std::string url_ = "http://127.0.0.1:9";
};

// Checks the three console lines in order, the exact order of the manage, spawn, menu and tray
// steps, that the data folder is only reported and never created, and that a close handler is
// registered on window main.
TEST(SetupApp, RunsItsStepsInOrderAndCreatesNoDataFolder) {
  TempDir tmp;
  const auto dir = tmp.path() / "com.pelmar.print";
  FakeApp app(dir);
  ConsoleCapture console;
  ASSERT_TRUE(setup_app(app));
  EXPECT_THAT(console.texts(), ElementsAre("[Pelmar] Diretório local: \"" + dir.string() + "\"",
                                           "[Pelmar] Nenhuma sessão salva.",
                                           "[Pelmar] Nenhuma impressora padrão configurada."));
  EXPECT_THAT(app.log, ElementsAre("manage status", "manage session", "manage settings", "spawn",
                                   "item open Abrir Pelmar Print enabled", "item quit Sair do Pelmar Print enabled",
                                   "menu open quit", "tray 2 icon"));
  EXPECT_FALSE(std::filesystem::exists(dir));
  ASSERT_TRUE(app.main.handler) << "hide_on_close is not registered on window main";
}

// With no main window and no default icon, setup still succeeds, and the tray is created last with
// "no icon".
TEST(SetupApp, GoesOnWithoutWindowOrIcon) {
  TempDir tmp;
  FakeApp app(tmp.path());
  app.has_window = false;
  app.icon.reset();
  ConsoleCapture console;
  ASSERT_TRUE(setup_app(app));
  EXPECT_EQ(app.log.back(), "tray 2 no icon");
  // "open" without a window does nothing.
  app.tray_handler(app, MenuEvent{"open"});
  EXPECT_TRUE(app.main.calls.empty());
}

// Each step fails in turn. Only the directory error gets the "Erro obtendo diretório do app: "
// prefix; menu and tray errors come back as the fake gave them.
TEST(SetupApp, EachFailingStepIsReturned) {
  struct Case {
    std::string step, error;
  };
  for (const Case& c : {Case{"dir", "Erro obtendo diretório do app: no home"}, Case{"item open", "item refused"},
                        Case{"item quit", "item refused"}, Case{"menu", "menu refused"}, Case{"tray", "no tray"}}) {
    TempDir tmp;
    FakeApp app(tmp.path());
    app.fail_step = c.step;
    ConsoleCapture console;
    auto result = setup_app(app);
    ASSERT_FALSE(result) << c.step;
    EXPECT_EQ(result.error(), c.error) << c.step;
  }
}

// Records whether build received non-empty assets and a non-empty handler. A non-empty build_error
// makes build fail, and otherwise the FakeApp it returns carries fail_step into setup.
class FakeBackend final : public Backend {
 public:
  Result<std::unique_ptr<App>> build(const AppContext& context, CommandHandler handler) override {
    built_with_assets = !context.assets.empty() && static_cast<bool>(handler);
    if (!build_error.empty()) return fail(build_error);
    auto app = std::make_unique<FakeApp>(dir);
    app->fail_step = fail_step;
    return std::unique_ptr<App>(std::move(app));
  }
  std::filesystem::path dir;
  std::string build_error, fail_step;
  bool built_with_assets = false;
};

using RunDeathTest = ::testing::Test;

// EXPECT_EXIT runs run() in a child process, so the process exit does not end the test binary. The
// child's stderr must match "Failed to setup app: " followed by the step's error.
TEST_F(RunDeathTest, FailedSetupEndsWithCode101) {
  TempDir tmp;
  for (std::string step : {"menu", "tray"}) {
    FakeBackend backend;
    backend.dir = tmp.path();
    backend.fail_step = step;
    EXPECT_EXIT(run(backend), ::testing::ExitedWithCode(101),
                "Failed to setup app: " + std::string(step == "menu" ? "menu refused" : "no tray"));
  }
}

// A failed build also exits with code 101, and stderr must match the regular expression around the
// backend's message.
TEST_F(RunDeathTest, FailedBuildEndsWithCode101) {
  FakeBackend backend;
  backend.build_error = "cannot open the display";
  EXPECT_EXIT(run(backend), ::testing::ExitedWithCode(101), "running application.*cannot open the display");
}

// 4096 bytes is 32 × 32 pixels at 4 RGBA bytes each.
TEST(BuildAppContext, HoldsThePageAndTheIcon) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_TRUE(serve_asset(ctx->assets, "/index.html"));
  ASSERT_TRUE(ctx->default_window_icon);
  EXPECT_EQ(ctx->default_window_icon->rgba.size(), 4096u);
  EXPECT_EQ(ctx->default_window_icon->width, 32);
}

// "open" calls show and then focus even though both fail. Ids are matched exactly, so case,
// spaces, an empty id or a newline do nothing and print nothing. "quit" prints its line and then
// asks to exit with code 0.
TEST(TrayMenu, OpenShowsAndFocusesQuitExitsWithItsLine) {
  TempDir tmp;
  FakeApp app(tmp.path());
  app.main.failing = true;  // failures of show and focus are ignored
  ConsoleCapture console;
  on_tray_menu_event(app, MenuEvent{"open"});
  EXPECT_THAT(app.main.calls, ElementsAre("show", "focus"));
  for (std::string other : {"Open", "open ", "", "quit\n"}) on_tray_menu_event(app, MenuEvent{other});
  EXPECT_EQ(app.main.calls.size(), 2u);
  EXPECT_TRUE(console.texts().empty());
  try {
    on_tray_menu_event(app, MenuEvent{"quit"});
    FAIL() << "quit did not ask to exit";
  } catch (const ExitRequested& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_THAT(console.texts(), ElementsAre("[Pelmar] Encerrando agente..."));
}

// Other events leave close_prevented false and never touch the window. A close request is
// prevented, the window is hidden and the line is printed, even when hide fails.
TEST(HideOnClose, CloseRequestHidesOtherEventsDoNothing) {
  FakeWindow window;
  ConsoleCapture console;
  WindowEvent other{WindowEvent::Kind::other};
  hide_on_close(window, other);
  EXPECT_FALSE(other.close_prevented);
  EXPECT_TRUE(window.calls.empty());
  window.failing = true;
  WindowEvent close{WindowEvent::Kind::close_requested};
  hide_on_close(window, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_THAT(window.calls, ElementsAre("hide"));
  EXPECT_THAT(console.texts(), ElementsAre("[Pelmar] Janela escondida. Agente continua rodando."));
}

TEST(DirectoryLine, QuotesAndEscapesLikeTheConsoleReadsIt) {
  struct Case {
    std::string path, line;
  };
  for (const Case& c : {
           Case{"/home/José/.local/share/com.pelmar.print", R"(Diretório local: "/home/José/.local/share/com.pelmar.print")"},
           Case{"C:\\Users\\Usuários\\José", R"(Diretório local: "C:\\Users\\Usuários\\José")"},
           Case{"/a\"b/c\td\ne", R"(Diretório local: "/a\"b/c\td\ne")"},
           Case{"/x\x01y", R"(Diretório local: "/x\u{1}y")"},
           Case{"/bad\xffname", R"(Diretório local: "/bad\x{ff}name")"},
       }) {
    EXPECT_EQ(directory_line(c.path), c.line) << c.path;
  }
}

}  // namespace
}  // namespace pelmar::shell
