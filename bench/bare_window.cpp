// The baseline of the start-up benchmark: a bare GTK window with a WebKitGTK view that loads a tiny page
// from a custom scheme, and reports its DOMContentLoaded on stdout exactly as the test build of the
// program does. Nothing of the program is linked.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage = "<!doctype html><html><head><title>bare</title></head><body><p>bare</p></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  g_object_unref(stream);
}

void reported(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* url = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("[probe] DOMContentLoaded %s\n", url);
  std::fflush(stdout);
  g_free(url);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(reported), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  WebKitUserScript* probe = webkit_user_script_new(
      "document.addEventListener('DOMContentLoaded', () => window.webkit.messageHandlers.probe.postMessage(location.href));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
