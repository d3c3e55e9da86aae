#include "platform/linux/app_scheme.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace ovaro::platform::linux_ {
namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", webkit_uri_scheme_request_get_uri(request));
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<AssetServer*>(data);
  if (!is_app_url(webkit_uri_scheme_request_get_uri(request))) return finish_not_found(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto found = assets(path ? path : "/");
  if (!found) return finish_not_found(request);

  auto* body = new std::string(std::move(found->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, found->mime.c_str());
  if (!found->headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : found->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

std::string app_url(std::string_view page) { return std::string(kAppOrigin) + "/" + std::string(page); }

bool is_app_url(std::string_view url) {
  if (url.starts_with("blob:")) url.remove_prefix(5);
  if (!url.starts_with(kAppOrigin)) return false;
  url.remove_prefix(kAppOrigin.size());
  // The origin must end here: "ovaro://localhost.example/" or "ovaro://localhost:80/" is another one.
  return url.empty() || url[0] == '/' || url[0] == '?' || url[0] == '#';
}

void register_app_scheme(WebKitWebContext* context, AssetServer assets) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_request, new AssetServer(std::move(assets)),
                                         [](gpointer owned) { delete static_cast<AssetServer*>(owned); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace ovaro::platform::linux_
