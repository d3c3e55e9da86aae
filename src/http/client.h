#pragma once
// The one HTTP client of the core (libcurl): JSON requests to the service, the health probe, the token
// renewal, the event stream and asset downloads. HTTP/2 is used where a TLS server offers it (ALPN);
// plain-text connections stay HTTP/1.1. Proxies come from the environment (http_proxy, https_proxy,
// no_proxy), as libcurl reads them itself.
//
// Failure texts: a request that got no answer fails with libcurl's own description, which never begins
// with "HTTP " and three digits; the JSON helpers turn a non-2xx answer into "HTTP {status}: {body}".
//
// Every reply body is bounded: past its request's limit reading stops with "reply larger than {N} bytes"
// (a body error when the head had arrived). Nothing asks the server for a compressed body and nothing
// is inflated here, so the limit counts the bytes that reach memory. A header value holding a control
// character is never sent: it could end the header early and add one of the sender's choosing.
//
// Every request speaks http or https, redirects included: an address of another scheme (one the service
// handed out, say) fails with "unsupported protocol: {scheme}" before any connection is made.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

// The queue-item senders know this module as `sync::http`: it began as their helper.
namespace ovaro::http {

// Request headers by name, as the session hands them out ("Authorization" while signed in).
using HeaderMap = std::map<std::string, std::string>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The failure of a request whose stop was requested before it began.
inline constexpr std::string_view kStoppedBeforeSent = "stopped before it was sent";

// The most a reply may hold unless its request says otherwise: the service's JSON answers are far smaller.
inline constexpr std::size_t kJsonReplyLimit = std::size_t{8} << 20;

enum class Method { Get, Head, Post, Put, Patch };

// The one part of a multipart/form-data body; libcurl chooses the boundary and sets the request's type.
struct FormFile {
  std::string name;  // the form field
  std::string file_name;
  std::string content_type;
  std::string_view bytes;  // borrowed: must outlive the request
};

struct Request {
  Method method = Method::Get;
  std::string url = {};
  Headers headers = {};  // sent in this order
  std::string body = {};
  // When set, the body is this form instead of `body`.
  std::optional<FormFile> form = {};
  // Replaces the client's total time limit for this request (the health probe's 8 s).
  std::optional<std::chrono::milliseconds> timeout = {};
  // Certificate authorities to trust instead of the system's (a file of PEM certificates); empty: the system's.
  std::string ca_file = {};
  // The most bytes the reply's body may hold; none for a stream that stays open (its reader bounds it).
  std::optional<std::size_t> max_body = kJsonReplyLimit;
  // The most bytes per second the reply is read at; the transfer waits rather than read faster, so a
  // sender that floods spends its own time, not this program's. None: as fast as they come.
  std::optional<std::size_t> max_bytes_per_second = {};
};

struct Response {
  int status = 0;
  Headers headers;  // names as received
  std::string body;
  // Set when the head arrived but the body broke off; `body` is then empty.
  std::optional<std::string> body_error;

  // The first header of that name (case-insensitive), its value without surrounding blanks.
  std::optional<std::string> header(std::string_view name) const;
};

// What a streamed request reports as it goes. Returning false from either ends the transfer early;
// that is no failure.
struct StreamHandlers {
  std::function<bool(const Response& head)> on_head;  // status and headers, body empty
  std::function<bool(std::string_view chunk)> on_body;
  // Asked often while bytes arrive and at least every `wait_every` while none do, from the connection on.
  std::function<bool()> on_wait = {};
  // How long a quiet stream sleeps before `on_wait` is asked: a stream held open for hours wakes no more often
  // than its handler needs.
  std::chrono::milliseconds wait_every = std::chrono::seconds(1);
  // When set, asked before each sleep of a quiet stream for how long it may sleep, in place of `wait_every`:
  // a handler that knows when it next needs asking sleeps until then, and not a moment less.
  std::function<std::chrono::milliseconds()> next_wait = {};
};

class Client {
 public:
  // `timeout`: the total limit of every request, none for a client whose responses stay open.
  // Fails with libcurl's text when it cannot set up.
  static Result<Client> build(std::optional<std::chrono::milliseconds> timeout);

  // One request with the whole body read. A request in flight ends early when `stop` is requested, and
  // one whose stop was requested before it began is never sent ("stopped before it was sent").
  Result<Response> send(const Request& request, std::stop_token stop = {});
  // One request whose body is handed over piece by piece as it arrives.
  Status stream(const Request& request, const StreamHandlers& handlers, std::stop_token stop = {});

  // A copy sharing this client's connections whose every request also stops when `stop` is requested: the
  // senders of a round made for one student's session pass it to helpers that take no stop of their own.
  Client stopping_on(std::stop_token stop) const {
    Client copy = *this;
    copy.stop_ = std::move(stop);
    return copy;
  }

  struct Pool;  // opaque: idle handles and the time limit

 private:
  explicit Client(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;  // idle connections, shared by copies of the client
  std::stop_token stop_;
};

// The JSON requests of the queue senders: "Content-Type: application/json", then `headers`, then the
// body. Success is the reply body (empty when it has none); failure "HTTP {status}: {body}" or the
// transport's text.
Result<std::string> send_json(Client& client, Method method, const std::string& url, const HeaderMap& headers,
                              std::string body);
Result<std::string> post_json(Client& client, const std::string& url, const HeaderMap& headers, std::string body);
Result<std::string> put_json(Client& client, const std::string& url, const HeaderMap& headers, std::string body);

// The status read back out of a failure text: the three characters after a leading "HTTP " read as an
// unsigned number, a "+" before the digits allowed ("HTTP +40: x" gives 40).
std::optional<std::uint16_t> error_status(std::string_view error);
// The member "code" of the JSON after the first ": " of a failure text, when it is a string.
std::optional<std::string> error_code(std::string_view error);

// Fails with "unsupported protocol: {scheme}" unless `address` is an http or https URL, and with the URL
// parser's text when it is no URL at all.
Status check_web_address(std::string_view address);

// The failure of a reply past its limit: "reply larger than {limit} bytes".
std::string too_large_text(std::size_t limit);
// True when `value` holds a byte below 0x20 other than a tab, or 0x7F: no header may carry it. Inline, as
// reply readers that link no HTTP client use it too.
inline bool has_control_character(std::string_view value) {
  return std::ranges::any_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

// `base` followed by each segment after a "/", every segment percent-encoded, so that an id can never
// add a path level, a query or a fragment: url("http://h/api", {"assessment-attempts", id, "start"}).
std::string url(std::string_view base, std::initializer_list<std::string_view> segments);
// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+", every other
// byte "%XX" ("a b&c" gives "a+b%26c").
std::string form_encode(std::string_view value);
// `address` checked as a URL, with "?name=value" pairs added form-encoded. Fails with the URL parser's text.
Result<std::string> with_query(std::string_view address,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

}  // namespace ovaro::http
