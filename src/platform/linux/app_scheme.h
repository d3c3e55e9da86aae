#pragma once
// The app's own URL scheme: "ovaro://localhost/<path>" serves the pages embedded in the executable.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/assets.h"
#include "platform/shell.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace ovaro::platform::linux_ {

inline constexpr const char* kAppScheme = "ovaro";
inline constexpr std::string_view kAppOrigin = "ovaro://localhost";

using AssetServer = std::function<std::optional<config::assets::Response>(std::string_view request_path)>;

// A command call whose payload the page posts as the request body, so that bytes (a recorded piece)
// cross as they are, not as Base64 in the bridge's JSON: a POST from the app's own origin to
// "ovaro://localhost/.posted/<command>?args=<the other arguments as a JSON object>".
inline constexpr std::string_view kPostedPath = "/.posted/";
// The largest payload read: a recorder's piece is 10 s at 384 kbit/s (about 480 KB); a slice that comes
// late on a loaded machine or an encoder above its rate stays far below this.
inline constexpr std::size_t kMaxPostedBytes = 8u << 20;

struct PostedCall {
  std::string name;
  std::string args;     // JSON text, unread
  std::string session;  // the sign-in the call was made under, as the address names it; empty: none
  std::string body;
  std::string page_url;  // the address shown by the web view that sent it
  WebKitWebView* view;   // that web view
};
// Receives a posted call and answers it exactly once, from any thread, in the bridge's reply envelope.
using PostedReceiver = std::function<void(PostedCall call, std::function<void(CommandCall::Outcome)> reply)>;

// A command call whose answer the page reads as the body of the response, so that bytes (a rich-text
// image) cross as they are, not as Base64 in the bridge's JSON: a GET from the app's own origin to
// "ovaro://localhost/.fetched/<command>?args=<the arguments as a JSON object>". The answer's bytes come
// with their own type and status 200; a rejection comes as the bridge's envelope with status 500.
inline constexpr std::string_view kFetchedPath = "/.fetched/";
// Receives a fetched call (its body empty) and answers it exactly once, from any thread.
using FetchedReceiver = std::function<void(PostedCall call, std::function<void(CommandCall::Outcome)> reply)>;

// Why a posted call is refused before its body is read: its HTTP status and the text the page is
// answered with; none when it may go on. Only a POST made by a document of the app's own origin (its
// Referer) is served; an Origin header, where one comes, must be the app's too.
struct Refusal {
  int status;
  std::string text;
};
std::optional<Refusal> refuse_posted(std::string_view method, std::optional<std::string_view> origin,
                                     std::string_view referer);
// The same for a fetched call, which takes GET; an image the pages load from its address in CORS mode
// comes without a Referer, and its Origin header, the app's, names the page in its place.
std::optional<Refusal> refuse_fetched(std::string_view method, std::optional<std::string_view> origin,
                                      std::string_view referer);

// The address of a page of the app, e.g. "index.html" -> "ovaro://localhost/index.html".
std::string app_url(std::string_view page);

// Whether an address belongs to the app's own origin (blob addresses made by its pages included).
bool is_app_url(std::string_view url);

// The call an address of the app's origin names, as its path ("/.fetched/<command>", "/.posted/<command>"),
// or none. A call answers a page's request, never a document to show: a window that went there would show
// the answer's bytes with no way back to the pages.
std::optional<std::string_view> call_path(std::string_view url);

// Registers the scheme on the context as secure and CORS-enabled (workers, crypto and media need a
// secure origin) and serves every request of the app's origin from `assets`, posted calls through
// `posted`, fetched calls through `fetched`; others are not found.
void register_app_scheme(WebKitWebContext* context, AssetServer assets, PostedReceiver posted, FetchedReceiver fetched);

}  // namespace ovaro::platform::linux_
