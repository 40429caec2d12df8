// The yardstick of the shell benchmark: a bare GTK window with one WebKitGTK view, as large as the
// program's main window, showing the same page, and nothing else. Prints "loaded" at the page's
// load event.
//   bare_webview <page.html>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webview <page.html>\n");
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
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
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
