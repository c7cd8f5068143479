// The floor for start-up: a bare web view with the program's own web-view
// settings (document-viewer caches, no GPU compositing, no developer extras)
// in a window of the program's size, showing one static line of text.
// Given a page (bare_webview PAGE.html), it shows that page instead, and the
// first text the page posts to window.webkit.messageHandlers.bench is
// printed on standard output and ends it: the floor of a page benchmark.
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_bench_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 101;
  const char* page = argc > 1 ? argv[1] : nullptr;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_bench_message), nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (page != nullptr) {
    GError* error = nullptr;
    char* uri = g_filename_to_uri(page, nullptr, &error);
    if (uri == nullptr) {
      std::fprintf(stderr, "bare_webview: %s\n", error->message);
      g_error_free(error);
      return 2;
    }
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
  } else {
    webkit_web_view_load_html(view,
                            "<!doctype html><html><head><meta charset=\"UTF-8\"></head>"
                            "<body style=\"margin:0;font-family:sans-serif\"><p>A bare web view.</p></body></html>",
                            "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
