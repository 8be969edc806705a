#include "shell/linux/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <glib/gstdio.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"

namespace pelmar::shell {
namespace {

// Everything a web view's callbacks reach; lives as long as the view.
struct ViewState {
  AppContext context;
  CommandHandler handler;
  std::shared_ptr<const AgentContext> ctx;
  // When the page was last reloaded after its web process ended, and the wait before that reload.
  gint64 last_reload_us = 0;
  guint reload_delay_s = 0;
};

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = serve_asset(state->context.assets, path != nullptr ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->body.size();
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(asset->body.data(), size), size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  // Once headers are set the content type above is dropped: Content-Type is among them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : asset->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// For scripts/bench-shell: a line on standard error at each step of the
// start-up, once each, with the time it was reached; the last is the page's
// first reply. Other builds carry no trace of them.
void bench_mark([[maybe_unused]] std::string_view step) {
#if PELMAR_SHELL_BENCH
  static const bool wanted = std::getenv("PELMAR_BENCH_FIRST_REPLY") != nullptr;
  static std::vector<std::string> done;
  if (!wanted || std::ranges::find(done, step) != done.end()) return;
  done.emplace_back(step);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "pelmar-bench: %.*s at %.6f\n", static_cast<int>(step.size()), step.data(),
               static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
  std::fflush(stderr);
#endif
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  bench_mark("first message");
  // The message is its whole length: a NUL inside it is data the parser refuses,
  // not its end. Read in place: the bridge refuses an oversized message before
  // copying or parsing it.
  GBytes* bytes = jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : nullptr;
  gsize size = 0;
  const auto* data_start = bytes != nullptr ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  const std::string_view text = data_start != nullptr ? std::string_view(data_start, size) : std::string_view();
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  dispatch_page_message(text, state->handler, state->ctx, [reply, js](std::string encoded) {
    post_to_main_thread([reply, js, encoded = std::move(encoded)] {
      g_assert(g_main_context_is_owner(g_main_context_default()));
      JSCValue* result = jsc_value_new_string(js, encoded.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      bench_mark("first reply");
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  if (bytes != nullptr) g_bytes_unref(bytes);
  return TRUE;
}

bool is_app_uri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kAppScheme) + "://");
}

void open_with_default_program(const char* uri) {
  if (uri == nullptr) return;
  std::string_view u(uri);
  // Only what a desktop hands to a browser or a mail program.
  if (!(u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:"))) return;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_with_default_program(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!is_app_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "limite de memória excedido";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "encerrado pelo agente";
    default: return "falha inesperada";
  }
}

// Without its web process the window keeps the last frame and the page answers
// nothing; a fresh load brings it back through its usual start-up.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  console_err(std::string("Processo da página encerrado (") + termination_text(reason) +
              "). Recarregando a página...");
  // A page that ends its process at every load would otherwise restart it in a tight loop.
  constexpr guint kMaxDelayS = 30;
  const gint64 now = g_get_monotonic_time();
  const bool soon_after_last = state->last_reload_us != 0 && now - state->last_reload_us < kMaxDelayS * G_USEC_PER_SEC;
  state->reload_delay_s = soon_after_last ? std::min(std::max(1u, state->reload_delay_s * 2), kMaxDelayS) : 0;
  state->last_reload_us = now + state->reload_delay_s * G_USEC_PER_SEC;
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, state->reload_delay_s,
      [](gpointer v) -> gboolean {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), std::string(kAppStartUrl).c_str());
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

// Ends the page's web process with no reload after it.
void end_web_process(WebKitWebView* view) {
  g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_web_process_terminated), nullptr);
  webkit_web_view_terminate_web_process(view);
}

}  // namespace

bool use_sandbox(bool root, const std::function<bool()>& namespaces_refused) {
  return root || !namespaces_refused();
}

bool user_namespaces_refused() {
  // The child is single-threaded, as unshare needs, and does only what is safe after fork.
  const pid_t child = fork();
  if (child < 0) return false;  // no evidence against the sandbox: keep it
  if (child == 0) _exit(unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

void post_to_main_thread(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

WebKitWebView* create_app_web_view(const AppContext& context, CommandHandler handler,
                                   std::shared_ptr<const AgentContext> ctx, bool automation) {
  auto* state = new ViewState{context, std::move(handler), std::move(ctx)};

  // Decided once, before the first web context. Without the sandbox the web
  // process would die at start where bubblewrap cannot be built; the page is
  // our own embedded one and navigation away from it is refused, so it runs
  // unsandboxed there rather than not at all.
  static const bool sandboxed = [] {
    const bool on = use_sandbox(geteuid() == 0, user_namespaces_refused);
    if (!on)
      console_err("Isolamento da página indisponível neste sistema (sem namespaces de usuário); a página roda sem ele.");
    return on;
  }();

  WebKitWebContext* web = webkit_web_context_new_ephemeral();
  // One local page and nothing to browse: keep the web process's caches small.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_sandbox_enabled(web, sandboxed ? TRUE : FALSE);
  if (automation) webkit_web_context_set_automation_allowed(web, TRUE);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  const std::string scheme(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), on_app_scheme, state, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script();
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_page_message), state);

  WebKitSettings* settings = webkit_settings_new();
  // DejaVu Sans, GTK's usual fallback, is wider than the face the page was laid out with.
  webkit_settings_set_sans_serif_font_family(settings, "Liberation Sans");

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
#if PELMAR_SHELL_BENCH
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_COMMITTED) bench_mark("page committed");
                     if (event == WEBKIT_LOAD_FINISHED) bench_mark("page loaded");
                   }),
                   nullptr);
#endif
  g_object_set_data_full(G_OBJECT(view), "pelmar-view-state", state,
                         [](gpointer p) { delete static_cast<ViewState*>(p); });
  return view;
}

namespace {

class GtkWindowHandle final : public Window {
 public:
  explicit GtkWindowHandle(GtkWindow* window) : window_(window) {
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  }
  Status show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  Status hide() override {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  Status set_focus() override {
    gtk_window_present(window_);
    return {};
  }
  void on_window_event(std::function<void(WindowEvent&)> handler) override { handler_ = std::move(handler); }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowHandle*>(data);
    WindowEvent event{WindowEvent::Kind::close_requested};
    if (self->handler_) self->handler_(event);
    return event.close_prevented ? TRUE : FALSE;
  }
  GtkWindow* window_;
  std::function<void(WindowEvent&)> handler_;
};

GdkPixbuf* pixbuf_of(const Icon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// The indicator takes its icon from a file: written once per user session.
Result<std::string> write_icon_file(const Icon& icon) {
  std::string dir = std::string(g_get_user_runtime_dir()) + "/" + std::string(kIdentifier);
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("cannot create " + dir + ": " + std::strerror(errno));
  std::string file = dir + "/pelmar-print.png";
  std::string temp = file + ".tmp." + std::to_string(getpid());
  GdkPixbuf* pixbuf = pixbuf_of(icon);
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, temp.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error->message;
    g_error_free(error);
    return fail("cannot write the tray icon: " + text);
  }
  if (g_rename(temp.c_str(), file.c_str()) != 0) return fail("cannot write the tray icon: " + std::string(std::strerror(errno)));
  return dir;
}

// The indicator's own XEmbed fallback names its status icon right after
// creating it, and GTK builds the icon's plug window again to rename it; a
// tray host that then maps the new plug before GTK shows it makes GDK thaw a
// window it never froze (Gdk-CRITICAL gdk_window_thaw_toplevel_updates). This
// fallback sets everything as the icon is made, so its one plug is the one
// the tray embeds.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void popup_tray_menu(GtkStatusIcon* icon, guint button, guint time, gpointer indicator) {
  GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator));
  if (menu != nullptr) gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void follow_indicator(AppIndicator* indicator, gpointer icon) {
  gtk_status_icon_set_from_icon_name(GTK_STATUS_ICON(icon), app_indicator_get_icon(indicator));
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon), app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

GtkStatusIcon* tray_fallback(AppIndicator* indicator) {
  auto* icon = GTK_STATUS_ICON(g_object_new(
      GTK_TYPE_STATUS_ICON, "icon-name", app_indicator_get_icon(indicator), "title", app_indicator_get_title(indicator),
      "visible", app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE, nullptr));
  g_signal_connect(indicator, "new-status", G_CALLBACK(+[](AppIndicator* a, const gchar*, gpointer icon) {
                     follow_indicator(a, icon);
                   }),
                   icon);
  g_signal_connect(indicator, "new-icon", G_CALLBACK(follow_indicator), icon);
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon* icon, gpointer indicator) {
                     popup_tray_menu(icon, 1, gtk_get_current_event_time(), indicator);
                   }),
                   indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(popup_tray_menu), indicator);
  return icon;
}

void tray_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(indicator, icon);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The application indicator with the fallback above.
GType tray_indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "PelmarTrayIndicator", sizeof(AppIndicatorClass),
      [](gpointer klass, gpointer) {
        auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
        indicator_class->fallback = tray_fallback;
        indicator_class->unfallback = tray_unfallback;
      },
      sizeof(AppIndicator), nullptr, GTypeFlags{});
  return type;
}

class GtkApp final : public App {
 public:
  GtkApp(AppContext context, CommandHandler handler, GtkShellOptions options)
      : context_(std::move(context)), handler_(std::move(handler)), options_(std::move(options)),
        agent_(std::make_shared<AgentContext>()) {
    agent_->runtime = &runtime_;
    agent_->platform = options_.platform;
    agent_->api_base_url = options_.api_base_url;
  }

  Result<std::filesystem::path> app_data_dir() override { return options_.platform.app_data_dir(kIdentifier); }
  const Platform& platform() const override { return options_.platform; }
  void manage(WorkerStatus status) override { agent_->status.emplace(std::move(status)); }
  void manage(SessionStore session) override { agent_->session.emplace(std::move(session)); }
  void manage(PrinterSettingsStore settings) override { agent_->settings.emplace(std::move(settings)); }
  void spawn(asio::awaitable<void> task) override { runtime_.spawn(std::move(task)); }
  const std::string& api_base_url() const override { return options_.api_base_url; }

  Window* window(std::string_view label) override {
    return label == kMainWindow && main_ ? main_.get() : nullptr;
  }

  Result<MenuItem> create_menu_item(MenuItemSpec spec) override {
    GtkWidget* item = gtk_menu_item_new_with_label(spec.text.c_str());
    if (item == nullptr) return fail("failed to create menu item " + spec.id);
    gtk_widget_set_sensitive(item, spec.enabled);
    g_object_ref_sink(item);
    return MenuItem{std::move(spec), std::shared_ptr<void>(item, g_object_unref)};
  }

  Result<Menu> create_menu(std::vector<MenuItem> items) override {
    GtkWidget* menu = gtk_menu_new();
    if (menu == nullptr) return fail("failed to create the menu");
    g_object_ref_sink(menu);
    for (auto& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), GTK_WIDGET(item.native.get()));
    gtk_widget_show_all(menu);
    return Menu{std::move(items), std::shared_ptr<void>(menu, g_object_unref)};
  }

  std::optional<Icon> default_window_icon() const override { return context_.default_window_icon; }

  Status create_tray_icon(const Menu& menu, std::optional<Icon> icon, MenuHandler handler) override {
    std::string theme_dir;
    if (icon) {
      auto dir = write_icon_file(*icon);
      if (!dir) return std::unexpected(dir.error());
      theme_dir = *dir;
      // The indicator's fallback icon looks for this folder in the icon theme's
      // search path and, when it is missing, reads past the end of the list
      // before adding it (libayatana-appindicator 0.5.92): added here, it is found.
      gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), theme_dir.c_str());
    }
    auto* indicator = APP_INDICATOR(g_object_new(tray_indicator_type(), "id", "pelmar-print", "category",
                                                 "ApplicationStatus", "icon-name", icon ? "pelmar-print" : "",
                                                 "icon-theme-path", theme_dir.empty() ? nullptr : theme_dir.c_str(),
                                                 nullptr));
    if (indicator == nullptr) return fail("failed to create the notification-area icon");
    tray_menu_ = menu;
    tray_handler_ = std::move(handler);
    for (auto& item : tray_menu_.items) {
      auto* target = new std::pair<GtkApp*, std::string>(this, item.spec.id);
      g_signal_connect_data(item.native.get(), "activate", G_CALLBACK(on_menu_activate), target,
                            [](gpointer p, GClosure*) { delete static_cast<std::pair<GtkApp*, std::string>*>(p); },
                            GConnectFlags{});
    }
    app_indicator_set_menu(indicator, GTK_MENU(tray_menu_.native.get()));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = indicator;
    return {};
  }

  [[noreturn]] void exit(int code) override {
    // Ended first, on purpose: a web process that finds the agent gone complains
    // on the shared standard error as it dies.
    if (view_ != nullptr) end_web_process(view_);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }

  [[noreturn]] void run_event_loop(const std::function<void(App&)>& setup) override {
    bench_mark("app built");
    create_main_window();
    bench_mark("window created");
    setup(*this);
    bench_mark("setup done");
    // Not before the setup hook: loading while it ran saved little and raced
    // the tray's start on the session bus.
    webkit_web_view_load_uri(view_, std::string(kAppStartUrl).c_str());
    gtk_main();
    exit(0);
  }

 private:
  static void on_menu_activate(GtkMenuItem*, gpointer data) {
    auto* target = static_cast<std::pair<GtkApp*, std::string>*>(data);
    GtkApp* self = target->first;
    if (self->tray_handler_) self->tray_handler_(*self, MenuEvent{target->second});
  }

  void create_main_window() {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, std::string(kProductName).c_str());
    gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
    GdkGeometry hints{};
    hints.min_width = kWindowMinWidth;
    hints.min_height = kWindowMinHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, TRUE);
    if (context_.default_window_icon) {
      GdkPixbuf* pixbuf = pixbuf_of(*context_.default_window_icon);
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }
    view_ = create_app_web_view(context_, handler_, agent_, options_.automation);
    bench_mark("view created");
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    if (options_.automation) connect_automation();
    main_ = std::make_unique<GtkWindowHandle>(window);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
  }

  void connect_automation() {
    WebKitWebContext* web = webkit_web_view_get_context(view_);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), this);
    // Closing the automation session closes the view: the agent ends with it.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       static_cast<GtkApp*>(data)->exit(0);
                     }),
                     this);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    // The version as three numbers.
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) {
                       return GTK_WIDGET(static_cast<GtkApp*>(d)->view_);
                     }),
                     data);
  }

  AppContext context_;
  CommandHandler handler_;
  GtkShellOptions options_;
  Runtime runtime_;
  std::shared_ptr<AgentContext> agent_;
  std::unique_ptr<GtkWindowHandle> main_;
  WebKitWebView* view_ = nullptr;
  Menu tray_menu_;
  MenuHandler tray_handler_;
  AppIndicator* indicator_ = nullptr;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkShellOptions options) : options_(std::move(options)) {}
  Result<std::unique_ptr<App>> build(const AppContext& context, CommandHandler handler) override {
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = std::getenv("DISPLAY");
      return fail(std::string("cannot open the display") + (display != nullptr ? std::string(" ") + display : ""));
    }
    bench_mark("display open");
    return std::unique_ptr<App>(new GtkApp(context, std::move(handler), options_));
  }

 private:
  GtkShellOptions options_;
};

}  // namespace

void clear_inspector_switches() {
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) g_unsetenv(name);
}

std::unique_ptr<Backend> make_gtk_backend(GtkShellOptions options) {
  return std::make_unique<GtkBackend>(std::move(options));
}

}  // namespace pelmar::shell
