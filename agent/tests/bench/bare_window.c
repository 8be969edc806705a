// The floor that scripts/bench-shell sets the agent window against: a GTK
// window of the agent's size holding a WebKitGTK view with the agent's web
// context settings, showing a static page with no script. Writes
// "bare-window: <step> at <monotonic seconds>" on standard error as it opens
// the display, commits and finishes the load, then idles until killed.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"UTF-8\"><title>Pelmar Print</title>"
    "<style>body{font-family:sans-serif;background:#faf9f6;color:#203036;margin:0}"
    "header{padding:16px 32px;border-bottom:1px solid #e3e3dc}main{max-width:1120px;margin:0 auto;padding:32px}"
    "section{background:#fff;border:1px solid #e3e3dc;border-radius:16px;padding:24px;margin-top:24px}</style>"
    "</head><body><header><strong>pelmar.</strong> Impressão de pedidos</header><main>"
    "<h1>Seus pedidos, no papel.</h1><p>Escolha uma impressora e deixe a operação fluir.</p>"
    "<section><p>Serviço de impressão</p><strong>Aguardando pedidos.</strong></section>"
    "<section><h2>Impressoras disponíveis</h2><p>Nenhuma impressora encontrada.</p></section>"
    "</main></body></html>";

static void mark(const char* step) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(stderr, "bare-window: %s at %.6f\n", step, (double)now.tv_sec + (double)now.tv_nsec / 1e9);
  fflush(stderr);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_COMMITTED) mark("page committed");
  if (event == WEBKIT_LOAD_FINISHED) mark("load finished");
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  mark("display open");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 760);
  WebKitWebContext* web = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // As the agent decides it where user namespaces work.
  webkit_web_context_set_sandbox_enabled(web, getenv("BARE_WINDOW_NO_SANDBOX") == NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, NULL));
  mark("view created");
  g_object_unref(web);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_main();
  return 0;
}
