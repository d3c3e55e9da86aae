#include "platform/linux/app_scheme.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/bridge_protocol.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/paced_stream.h"

namespace ovaro::platform::linux_ {
namespace {

struct Handlers {
  AssetServer assets;
  PostedReceiver posted;
  FetchedReceiver fetched;
  // Shared by every fetched answer, since all of them reach the page through the one channel.
  std::shared_ptr<Pacer> pacer;
};

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error =
      g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", webkit_uri_scheme_request_get_uri(request));
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Finishes the request with `stream` as the body of a response of `found`'s type and headers (its own body
// unused).
void finish_with(WebKitURISchemeRequest* request, int status, const config::assets::Response& found,
                 GInputStream* stream, std::size_t size) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, found.mime.c_str());
  if (!found.headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : found.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void respond(WebKitURISchemeRequest* request, int status, config::assets::Response found) {
  auto* body = new std::string(std::move(found.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish_with(request, status, found, stream, g_bytes_get_size(bytes));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The same with the body handed over at `pacer`'s rate.
void respond_paced(WebKitURISchemeRequest* request, config::assets::Response found, std::shared_ptr<Pacer> pacer) {
  const std::size_t size = found.body.size();
  GInputStream* stream = paced_stream_new(std::move(found.body), std::move(pacer));
  finish_with(request, 200, found, stream, size);
  g_object_unref(stream);
}

// A posted call is answered in the bridge's reply envelope, whatever its status.
void respond_posted(WebKitURISchemeRequest* request, int status, bool ok, std::string_view text,
                    std::optional<std::uint64_t> session = std::nullopt) {
  respond(request, status,
          config::assets::Response{"application/json", bridge_protocol::reply_text(ok, text, session), {}});
}

// The body of one posted call, read in steps off the main loop's back, never beyond kMaxPostedBytes.
struct PostedRead {
  WebKitURISchemeRequest* request;
  GInputStream* stream;
  const PostedReceiver* receiver;
  PostedCall call;

  ~PostedRead() {
    g_object_unref(stream);
    g_object_unref(request);
  }
};

constexpr gsize kReadStep = gsize{256} * 1024;

void read_step(PostedRead* read);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PostedRead> read(static_cast<PostedRead*>(data));
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) {
    respond_posted(read->request, 400, false,
                   std::string("posted body unreadable: ") + (error ? error->message : "unknown"));
    g_clear_error(&error);
    return;
  }
  gsize size = 0;
  const auto* data_read = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size > 0 && read->call.body.size() + size > kMaxPostedBytes) {
    g_bytes_unref(bytes);
    return respond_posted(read->request, 413, false,
                          "posted body larger than " + std::to_string(kMaxPostedBytes) + " bytes");
  }
  read->call.body.append(data_read ? data_read : "", size);
  g_bytes_unref(bytes);
  if (size > 0) return read_step(read.release());

  // The whole body is in: the receiver answers once, from whichever thread, and the request is finished
  // on the main thread, where WebKit wants it.
  WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(read->request));
  (*read->receiver)(std::move(read->call), [request](CommandCall::Outcome outcome) {
    on_main([request, outcome = std::move(outcome)] {
      respond_posted(request, 200, outcome.ok, outcome.text, outcome.session);
      g_object_unref(request);
    });
  });
}

void read_step(PostedRead* read) {
  g_input_stream_read_bytes_async(read->stream, kReadStep, G_PRIORITY_DEFAULT, nullptr, on_read, read);
}

std::string query_value(const char* uri, const char* key) {
  std::string value;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_QUERY, nullptr);
  const char* query = parsed ? g_uri_get_query(parsed) : nullptr;
  if (query) {
    if (GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
      if (const auto* found = static_cast<const char*>(g_hash_table_lookup(params, key))) value = found;
      g_hash_table_unref(params);
    }
  }
  if (parsed) g_uri_unref(parsed);
  return value;
}

// Only a call made by a document of the app's own origin (its Referer) is served, with the method of its
// kind; an Origin header, where one comes, must be the app's too.
std::optional<Refusal> refuse_call(std::string_view kind, std::string_view takes, std::string_view method,
                                   std::optional<std::string_view> origin, std::string_view referer) {
  if (method != takes)
    return Refusal{405, std::string(kind) + " calls take " + std::string(takes) + ", not " + std::string(method)};
  // WebKit hands these requests over without an Origin, from the app's pages or not (a sandboxed frame's
  // included); where one is given it must be the app's. The Referer names the document that made the
  // request, and no page can name another origin's document there; the pages allow no frames at all.
  if ((origin && *origin != kAppOrigin) || !is_app_url(referer))
    return Refusal{403, std::string(kind) + " calls are served to the app's own pages only"};
  return std::nullopt;
}

// The page that made a call on the scheme, as both kinds of call name it.
std::string page_of(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  return page ? page : "";
}

// Why a call on the scheme is refused before it goes on, by its method and the headers naming its page.
using RefusalRule = std::optional<Refusal> (*)(std::string_view, std::optional<std::string_view>, std::string_view);

std::optional<Refusal> refused_by(WebKitURISchemeRequest* request, RefusalRule rule) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  return rule(method ? method : "", origin ? std::optional<std::string_view>(origin) : std::nullopt,
              referer ? referer : "");
}

// The call a request on the scheme makes, its body still unread; none when it was refused or names no
// command (the request is then answered).
std::optional<PostedCall> call_of(WebKitURISchemeRequest* request, std::string_view path, std::string_view prefix,
                                  RefusalRule rule) {
  if (auto refused = refused_by(request, rule)) {
    respond_posted(request, refused->status, false, refused->text);
    return std::nullopt;
  }
  std::string name(path.substr(prefix.size()));
  if (name.empty() || name.find('/') != std::string::npos) {
    finish_not_found(request);
    return std::nullopt;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  return PostedCall{std::move(name),
                    query_value(uri, "args"),
                    query_value(uri, "session"),
                    {},
                    page_of(request),
                    webkit_uri_scheme_request_get_web_view(request)};
}

void serve_posted(WebKitURISchemeRequest* request, std::string_view path, const PostedReceiver& receiver) {
  auto call = call_of(request, path, kPostedPath, refuse_posted);
  if (!call) return;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // An empty body comes without a stream.
  if (!stream) stream = g_memory_input_stream_new();
  read_step(new PostedRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), stream, &receiver, std::move(*call)});
}

// The answer's bytes are handed to WebKit as they are, at the pacer's rate.
void serve_fetched(WebKitURISchemeRequest* request, std::string_view path, const Handlers& handlers) {
  auto call = call_of(request, path, kFetchedPath, refuse_fetched);
  if (!call) return;
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  handlers.fetched(std::move(*call), [held, pacer = handlers.pacer](CommandCall::Outcome outcome) {
    on_main([held, pacer, outcome = std::move(outcome)]() mutable {
      // The type goes in the headers too: WebKit gives a page's fetch only those, and a blob made of the
      // body takes its type from them (an SVG image is drawn only with its type).
      if (outcome.ok && !outcome.content_type.empty())
        respond_paced(held,
                      config::assets::Response{
                          outcome.content_type, std::move(outcome.text), {{"Content-Type", outcome.content_type}}},
                      pacer);
      else
        respond_posted(held, 500, false, outcome.ok ? "the command answered no bytes" : outcome.text, outcome.session);
      g_object_unref(held);
    });
  });
}

// Fetched answers reach the page at this many bytes a second, all of them together: about what a
// two-core machine under load moves into the web view, so that the pieces queued ahead of the window's
// next request stay a fraction of a second's worth. An ordinary picture (up to the burst) goes at once.
constexpr double kFetchedBytesPerSecond = 4.0 * (1 << 20);
constexpr std::size_t kFetchedBurst = std::size_t{1} << 20;

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handlers = *static_cast<Handlers*>(data);
  if (!is_app_url(webkit_uri_scheme_request_get_uri(request))) return finish_not_found(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view route = path ? path : "/";
  if (route.starts_with(kPostedPath)) return serve_posted(request, route, handlers.posted);
  if (route.starts_with(kFetchedPath)) return serve_fetched(request, route, handlers);
  auto found = handlers.assets(route);
  if (!found) return finish_not_found(request);
  respond(request, 200, std::move(*found));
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

std::optional<std::string_view> call_path(std::string_view url) {
  if (!url.starts_with(kAppOrigin) || !is_app_url(url)) return std::nullopt;
  // The path as the scheme routes it: up to the query or the fragment, as WebKit hands it over.
  std::string_view path = url.substr(kAppOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.starts_with(kPostedPath) || path.starts_with(kFetchedPath)) return path;
  return std::nullopt;
}

std::optional<Refusal> refuse_posted(std::string_view method, std::optional<std::string_view> origin,
                                     std::string_view referer) {
  return refuse_call("posted", "POST", method, origin, referer);
}

std::optional<Refusal> refuse_fetched(std::string_view method, std::optional<std::string_view> origin,
                                      std::string_view referer) {
  // WebKit sends an image's load on this scheme without a Referer; an image the pages load in CORS mode
  // names their origin in the Origin header instead, which no page can set either.
  const bool named_by_origin = origin && *origin == kAppOrigin;
  return refuse_call("fetched", "GET", method, origin, named_by_origin ? app_url("") : std::string(referer));
}

void register_app_scheme(WebKitWebContext* context, AssetServer assets, PostedReceiver posted,
                         FetchedReceiver fetched) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_request,
                                         new Handlers{std::move(assets), std::move(posted), std::move(fetched),
                                                      std::make_shared<Pacer>(kFetchedBytesPerSecond, kFetchedBurst)},
                                         [](gpointer owned) { delete static_cast<Handlers*>(owned); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace ovaro::platform::linux_
