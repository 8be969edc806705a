#pragma once
// The shell on GTK 3, WebKitGTK 4.1 and the Ayatana application indicator.
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace pelmar::shell {

struct GtkShellOptions {
  Platform platform;
  std::string api_base_url;
  // Lets WebKitWebDriver drive the window (test builds only).
  bool automation = false;
};

std::unique_ptr<Backend> make_gtk_backend(GtkShellOptions options);

// Removes from the environment the switches that make WebKit open the page to
// a remote inspector. Called before any thread or web context exists.
void clear_inspector_switches();

// The web view with the app scheme, the policy, the bridge and the navigation
// rules; page messages go to `handler` with `ctx`. GTK must be initialised.
WebKitWebView* create_app_web_view(const AppContext& context, CommandHandler handler,
                                   std::shared_ptr<const AgentContext> ctx, bool automation);

// Whether the page's web process runs in WebKit's bubblewrap sandbox. Root
// needs no user namespace for it; anyone else does, so `namespaces_refused`
// is asked only then.
bool use_sandbox(bool root, const std::function<bool()>& namespaces_refused);

// True when this user may not create a user and mount namespace (inside a
// chroot, or where unprivileged user namespaces are forbidden). Tried in a
// forked child so this process keeps its own namespaces.
bool user_namespaces_refused();

// Runs `work` on the thread of GLib's default main context: at once when
// called there, else at its next iteration.
void post_to_main_thread(std::function<void()> work);

}  // namespace pelmar::shell
