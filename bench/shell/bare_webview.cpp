// The yardstick of the shell benchmark: a bare GTK window with one WebKitGTK view, as large as the
// program's main window, showing the same page, and nothing else. Prints "loaded" at the page's
// load event.
//   bare_webview <page.html>
// With a script, the script runs in the page at the end of its parsing (first_paint.js); with a
// reply text too, it also measures the engine's own script-message round trip: the script
// (bare_round_trips.js) posts messages to the handler "bench", which answers each with the reply
// text as a string. The page's title is printed when it starts with "BENCH|" or "FCP|".
//   bare_webview <page.html> [<script.js> [<reply.json>]]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

gchar* reply_text = nullptr;

void answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), reply_text);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void print_bench_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (!title || (std::strncmp(title, "BENCH|", 6) != 0 && std::strncmp(title, "FCP|", 4) != 0)) return;
  std::printf("%s\n", title);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: bare_webview <page.html> [<script.js> [<reply.json>]]\n");
    return 2;
  }
  gchar* html = nullptr;
  if (!g_file_get_contents(argv[1], &html, nullptr, nullptr)) return 1;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1330, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (argc >= 3) {
    gchar* script = nullptr;
    if (!g_file_get_contents(argv[2], &script, nullptr, nullptr) ||
        (argc == 4 && !g_file_get_contents(argv[3], &reply_text, nullptr, nullptr)))
      return 1;
    WebKitUserScript* user_script = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_free(script);
    if (reply_text) {
      g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(answer), nullptr);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    }
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager",
                                            content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "notify::title", G_CALLBACK(print_bench_title), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     std::printf("loaded\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "lxrapp://localhost/index.html");
  g_free(html);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
