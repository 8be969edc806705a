// The real web view under the test's X server: the app scheme, the policy and
// the command bridge as the page meets them.
#include "shell/linux/gtk_shell.hpp"

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/console.hpp"

#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/startup.hpp"
#include "scripted_commands.hpp"

// GTK, WebKit and fontconfig keep process-long allocations that the leak
// checker of the sanitizer build reports at exit.
extern "C" const char* __lsan_default_suppressions() {
  // One pattern per line: each "leak:<name>" hides leak reports whose stack passes through a
  // library matching that name.
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk\nleak:libjavascriptcoregtk\nleak:libfontconfig\n"
         "leak:libglib-2\nleak:libgobject-2\nleak:libgio-2\nleak:libpango\nleak:libcairo\nleak:libatk\n"
         "leak:libharfbuzz\nleak:libEGL\nleak:libGL\nleak:libX11\nleak:libgdk_pixbuf\nleak:libsoup-3\n";
}

namespace pelmar::shell {
namespace {

using nlohmann::json;

// A load starts the web view's processes: on a machine loaded by parallel
// builds that takes many times what it takes on a quiet one.
void iterate_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  // Runs one non-blocking main-loop iteration per check and sleeps 1 ms when nothing was
  // dispatched, so it does not spin. After the limit it returns with done still false, so callers
  // must check the result themselves.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
// The flag is taken by reference so the lambda sees changes made by callbacks during iteration.
void iterate_until(const bool& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  iterate_until([&] { return done; }, limit);
}

// The web processes started by this test program, for a test that kills them.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found, todo{getpid()};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("WebKitWebProces")) found.push_back(p);
    // A process that exits during the walk makes the directory iteration fail into ec instead of
    // throwing, and it is skipped.
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
      std::ifstream children(task.path() / "children");
      for (pid_t c; children >> c;) todo.push_back(c);
    }
  }
  return found;
}

// Each test gets a real toplevel window holding the app web view, wired to scripted_commands with
// a null context.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X server: run under scripts/with-services";
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = create_app_web_view(*ctx, scripted_commands, nullptr, false);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  void TearDown() override {
    // Destroying the toplevel also destroys the web view it contains.
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // Loads `uri` and waits for the load to finish; false when it failed.
  bool load(const std::string& uri) {
    // State lives on this frame, and both handlers are disconnected before returning so no later
    // signal writes to it. The unary + turns each captureless lambda into the plain function
    // pointer that G_CALLBACK needs.
    struct State {
      bool done = false, failed = false;
    } state;
    gulong changed = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                        if (e == WEBKIT_LOAD_FINISHED) static_cast<State*>(d)->done = true;
                                      }),
                                      &state);
    gulong failed = g_signal_connect(view_, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer d) {
                                       static_cast<State*>(d)->failed = true;
                                       // Returning FALSE leaves the signal unhandled, so other
                                       // handlers still run.
                                       return FALSE;
                                     }),
                                     &state);
    webkit_web_view_load_uri(view_, uri.c_str());
    iterate_until(state.done);
    g_signal_handler_disconnect(view_, changed);
    g_signal_handler_disconnect(view_, failed);
    // done marks a finished load, and failed separately marks one that went wrong, so success
    // needs both.
    return state.done && !state.failed;
  }

  // Runs an async function body in the page; its result as JSON, or the error text.
  Result<json> run_js(const std::string& body) {
    struct State {
      bool done = false;
      Result<json> result = fail("no result");
    } state;
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer d) {
          auto* s = static_cast<State*>(d);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value == nullptr) {
            s->result = fail(error->message);
            g_error_free(error);
          } else {
            char* text = jsc_value_to_json(value, 0);
            s->result = json::parse(text != nullptr ? text : "null");
            g_free(text);
            g_object_unref(value);
          }
          s->done = true;
        },
        &state);
    iterate_until(state.done);
    return state.result;
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

std::string page_uri(std::string_view path) { return "pelmar://localhost" + std::string(path); }

TEST_F(WebViewTest, EveryAssetArrivesByteExactWithItsType) {
  for (const auto& asset : embedded_assets()) {
    ASSERT_TRUE(load(page_uri(asset.path))) << asset.path;
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
    ASSERT_NE(resource, nullptr);
    // WebKit keeps a custom scheme's headers to itself: the type is what it
    // made of Content-Type; the policy shows in what the page may do (below).
    const std::string mime(asset.mime.substr(0, asset.mime.find(';')));
    EXPECT_STREQ(webkit_uri_response_get_mime_type(webkit_web_resource_get_response(resource)), mime.c_str())
        << asset.path;

    struct Data {
      bool done = false;
      std::string bytes;
    } data;
    webkit_web_resource_get_data(
        resource, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
          auto* out = static_cast<Data*>(d);
          gsize size = 0;
          guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(src), res, &size, nullptr);
          if (bytes != nullptr) out->bytes.assign(reinterpret_cast<char*>(bytes), size);
          g_free(bytes);
          out->done = true;
        },
        &data);
    iterate_until(data.done);
    // The bytes WebKit received must equal the body that serve_asset gives for the same path.
    EXPECT_EQ(data.bytes, serve_asset(embedded_assets(), asset.path)->body) << asset.path;
  }
}

// A loopback server the page must not reach: a connection attempt would wait in its backlog.
class LoopbackListener {
 public:
  // Port 0 from value initialisation lets the kernel pick a free port, and getsockname reads it
  // back. The socket is non-blocking so was_contacted never waits.
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() { close(fd_); }
  int port() const { return port_; }
  // With no pending connection, accept on the non-blocking socket fails at once and reports no
  // contact.
  bool was_contacted() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The page policy must refuse both the outside fetch and the loopback fetch, each reported as a
// connect-src violation, while the bridge still answers. The 100 ms wait gives the violation
// events time to arrive before they are collected.
TEST_F(WebViewTest, PageScriptReachesNothingButTheBridge) {
  ASSERT_TRUE(load(std::string(kAppStartUrl)));
  LoopbackListener server;
  ASSERT_GT(server.port(), 0);
  auto result = run_js(R"JS(
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const attempt = async (url) => { try { await fetch(url); return "fetched"; } catch (e) { return "refused"; } };
    const outside = await attempt("https://example.com/");
    const loopback = await attempt("http://127.0.0.1:)JS" + std::to_string(server.port()) + R"JS(/");
    const bridge = await window.__PELMAR_INVOKE__("echo", { a: 1 });
    await new Promise((r) => setTimeout(r, 100));
    return { outside, loopback, bridge, violations, shell: window.__PELMAR_SHELL__ };
  )JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["outside"], "refused");
  EXPECT_EQ((*result)["loopback"], "refused");
  EXPECT_EQ((*result)["violations"], json({"connect-src", "connect-src"}));
  EXPECT_EQ((*result)["bridge"], json({{"a", 1}}));
  EXPECT_EQ((*result)["shell"], true);
  EXPECT_FALSE(server.was_contacted());
}

// The counter is a shared global, so it is reset first.
TEST_F(WebViewTest, BridgeResolvesRejectsAndAnswersOffThreadReplies) {
  ASSERT_TRUE(load(std::string(kAppStartUrl)));
  g_off_thread_replies = 0;
  // The 20 later calls wait from 60 ms (i = 0) down to 3 ms (i = 19), so they answer from other
  // threads in reverse order. Each result must still reach its own promise. tooBigDirect posts
  // straight to the handler and must meet the same 1 MiB refusal.
  auto result = run_js(R"JS(
    const outcome = async (p) => { try { return { value: await p }; } catch (e) { return { error: e }; } };
    const invoke = window.__PELMAR_INVOKE__;
    const later = [];
    for (let i = 0; i < 20; i++) later.push(invoke("later", { i, delay_ms: (20 - i) * 3 }));
    return {
      echo: await outcome(invoke("echo", { email: "a@b.c", n: [1, null, true], s: "ção" })),
      boom: await outcome(invoke("boom", {})),
      unknown: await outcome(invoke("x", {})),
      notObject: await outcome(invoke("echo", "text")),
      tooBig: await outcome(invoke("echo", { s: "x".repeat(2 * 1024 * 1024) })),
      // A page script that goes around the injected one meets the same limit in the agent.
      tooBigDirect: JSON.parse(await window.webkit.messageHandlers.pelmar.postMessage(
          JSON.stringify({ name: "echo", args: { s: "x".repeat(2 * 1024 * 1024) } }))),
      later: (await Promise.all(later)).map((r) => r.i),
    };
  )JS");
  ASSERT_TRUE(result) << result.error();
  const json& r = *result;
  EXPECT_EQ(r["echo"], json({{"value", {{"email", "a@b.c"}, {"n", {1, nullptr, true}}, {"s", "ção"}}}}));
  EXPECT_EQ(r["boom"], json({{"error", kBoomText}}));
  EXPECT_EQ(r["unknown"], json({{"error", "Command x not found"}}));
  EXPECT_EQ(r["notObject"]["error"],
            "invalid args for command `echo`: the arguments must be a JSON object, found string");
  const std::string too_big = "Comando recusado: a mensagem da página passa de 1 MiB.";
  EXPECT_EQ(r["tooBig"], json({{"error", too_big}}));
  EXPECT_EQ(r["tooBigDirect"], json({{"ok", false}, {"error", too_big}}));
  json order = json::array();
  for (int i = 0; i < 20; ++i) order.push_back(i);
  EXPECT_EQ(r["later"], order);
  // All 20 replies came from the detached threads.
  EXPECT_EQ(g_off_thread_replies.load(), 20);
}

// What a page script posts is the message, every byte of it: a NUL is data
// that makes the text malformed, never its end.
TEST_F(WebViewTest, MessagesWithANulAreMalformedAndCountedWhole) {
  ASSERT_TRUE(load(std::string(kAppStartUrl)));
  auto result = run_js(R"JS(
    const post = async (message) => JSON.parse(await window.webkit.messageHandlers.pelmar.postMessage(message));
    const valid = JSON.stringify({ name: "echo", args: { a: 1 } });
    return {
      beforeBigTail: await post(valid + "\u0000" + "x".repeat(2 * 1024 * 1024)),
      beforeShortTail: await post(valid + "\u0000" + "}"),
      atTheEnd: await post(valid + "\u0000"),
      insideAText: await post('{"name":"echo","args":{"s":"a\u0000b"}}'),
      escaped: await post('{"name":"echo","args":{"s":"a\\u0000b"}}'),
      plain: await post(valid),
    };
  )JS");
  ASSERT_TRUE(result) << result.error();
  const json& r = *result;
  const json malformed = {{"ok", false}, {"error", "invalid command message: expected {\"name\": text, \"args\": object}"}};
  EXPECT_EQ(r["beforeBigTail"], json({{"ok", false}, {"error", "Comando recusado: a mensagem da página passa de 1 MiB."}}));
  EXPECT_EQ(r["beforeShortTail"], malformed);
  EXPECT_EQ(r["atTheEnd"], malformed);
  EXPECT_EQ(r["insideAText"], malformed);
  EXPECT_EQ(r["escaped"], json({{"ok", true}, {"value", {{"s", std::string("a\0b", 3)}}}}));
  EXPECT_EQ(r["plain"], json({{"ok", true}, {"value", {{"a", 1}}}}));
}

// After 300 ms the page is still at the start URL, both as the page sees it and as the view
// reports it.
TEST_F(WebViewTest, NavigationAwayFromTheAppIsRefused) {
  ASSERT_TRUE(load(std::string(kAppStartUrl)));
  auto result = run_js(R"JS(
    location.href = "https://example.com/";
    await new Promise((r) => setTimeout(r, 300));
    return location.href;
  )JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, std::string(kAppStartUrl));
  EXPECT_STREQ(webkit_web_view_get_uri(view_), std::string(kAppStartUrl).c_str());
}

// The old page sets a marker before the web processes are killed. Its absence afterwards shows the
// reload made a fresh page rather than keeping the old one.
TEST_F(WebViewTest, KilledWebProcessIsFollowedByAFreshPageThatAnswers) {
  ASSERT_TRUE(load(std::string(kAppStartUrl)));
  auto before = run_js(R"JS(window.__old_page = true; return await window.__PELMAR_INVOKE__("echo", { n: 1 });)JS");
  ASSERT_TRUE(before) << before.error();
  const auto victims = web_processes();
  ASSERT_FALSE(victims.empty()) << "no web process under the test";

  ConsoleCapture console;
  // Counts finished loads after the kill: exactly one reload is expected.
  int loads = 0;
  gulong changed = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                      if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(d);
                                    }),
                                    &loads);
  for (pid_t p : victims) kill(p, SIGKILL);
  iterate_until([&] { return loads > 0; });
  g_signal_handler_disconnect(view_, changed);
  EXPECT_EQ(console.texts(), std::vector<std::string>{
                                 "[Pelmar] Processo da página encerrado (falha inesperada). Recarregando a página..."});
  // The crash line goes to the error stream.
  EXPECT_TRUE(!console.lines().empty() && console.lines().front().stream == Stream::err);
  ASSERT_EQ(loads, 1) << "the page was not loaded again";
  EXPECT_STREQ(webkit_web_view_get_uri(view_), std::string(kAppStartUrl).c_str());

  auto after = run_js(R"JS(
    return { old: window.__old_page === true, echo: await window.__PELMAR_INVOKE__("echo", { n: 2 }) };
  )JS");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, json({{"old", false}, {"echo", {{"n", 2}}}}));
}

// The loop context is acquired so this thread owns it. Work posted by the 8 threads is queued,
// while the post from this thread runs at once, so after the joins exactly 1 entry exists.
// Iterating the loop then runs the other 8, making 9, all on this thread. ran_on is only written
// on this thread, so it needs no lock.
TEST(MainThread, WorkPostedFromOtherThreadsRunsOnTheLoopThread) {
  const auto main_id = std::this_thread::get_id();
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  std::vector<std::thread::id> ran_on;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { post_to_main_thread([&] { ran_on.push_back(std::this_thread::get_id()); }); });
  for (auto& t : threads) t.join();
  // From the loop's own thread it runs at once.
  post_to_main_thread([&] { ran_on.push_back(std::this_thread::get_id()); });
  EXPECT_EQ(ran_on.size(), 1u);
  bool all = false;
  // Gives up after 5 seconds, and the size assertion then reports the missing runs.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!all && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    all = ran_on.size() == 9;
  }
  g_main_context_release(g_main_context_default());
  ASSERT_EQ(ran_on.size(), 9u);
  for (auto id : ran_on) EXPECT_EQ(id, main_id);
}

}  // namespace
}  // namespace pelmar::shell
