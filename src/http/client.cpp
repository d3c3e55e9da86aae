#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <limits>
#include <mutex>

#include "base/either_stop.h"
#include "base/json.h"
#include "http/unreachable.h"

namespace ovaro::http {

struct Client::Pool {
  std::optional<std::chrono::milliseconds> timeout;
  std::mutex mutex;
  std::vector<CURL*> idle;  // handles keep their connections open between requests

  ~Pool() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }
};

namespace {

std::once_flag curl_ready;

// The only protocols a request may speak, the first address and any redirect alike.
constexpr const char* kWebProtocols = "http,https";

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// One transfer: what the callbacks collect, and where a streamed body goes.
struct Transfer {
  const StreamHandlers* handlers = nullptr;  // none: the body is collected into `response`
  std::stop_token stop;
  std::optional<std::size_t> limit;
  bool head_only = false;  // a HEAD's Content-Length speaks of a body that never comes
  std::size_t received = 0;
  bool too_large = false;
  Response response;
  bool head_done = false;
  bool ended_by_handler = false;
  std::optional<std::string> handler_failure;  // an exception must not unwind through libcurl
};

// Runs a caller's handler inside a libcurl callback: false ends the transfer, and so does a throw.
template <class Call>
bool run_handler(Transfer& t, Call&& call) {
  try {
    if (call()) return true;
    t.ended_by_handler = true;
  } catch (const std::exception& e) {
    t.handler_failure = e.what();
  }
  return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // Each status line starts a new head: an interim 100 Continue is followed by the real one.
    t.response.headers.clear();
    auto space = line.find(' ');
    t.response.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return length;
  }
  if (trim_blanks(line).empty()) {
    if (t.response.status < 200) return length;
    t.head_done = true;
    // An announced length past the limit ends the transfer before a byte of the body is read.
    if (auto announced = t.response.header("Content-Length"); announced && t.limit && !t.head_only) {
      std::size_t bytes = 0;
      auto [end, error] = std::from_chars(announced->data(), announced->data() + announced->size(), bytes);
      if (error == std::errc::result_out_of_range || (error == std::errc() && bytes > *t.limit)) {
        t.too_large = true;
        return 0;
      }
    }
    if (t.handlers && t.handlers->on_head && !run_handler(t, [&] { return t.handlers->on_head(t.response); })) return 0;
    return length;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t.response.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                    std::string(trim_blanks(line.substr(colon + 1))));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.received += length;
  if (t.limit && t.received > *t.limit) {
    t.too_large = true;
    return 0;
  }
  if (!t.handlers) {
    t.response.body.append(data, length);
    return length;
  }
  if (t.handlers->on_body && !run_handler(t, [&] { return t.handlers->on_body(std::string_view(data, length)); }))
    return 0;
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.stop.stop_requested()) return 1;
  if (t.handlers && t.handlers->on_wait && !run_handler(t, [&] { return t.handlers->on_wait(); })) return 1;
  return 0;
}

const char* method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
  }
  return "GET";
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

std::unique_ptr<curl_mime, MimeFree> build_form(CURL* handle, const FormFile& file) {
  std::unique_ptr<curl_mime, MimeFree> mime(curl_mime_init(handle));
  curl_mimepart* part = curl_mime_addpart(mime.get());
  curl_mime_name(part, file.name.c_str());
  curl_mime_filename(part, file.file_name.c_str());
  curl_mime_type(part, file.content_type.c_str());
  curl_mime_data(part, file.bytes.data(), file.bytes.size());
  return mime;
}

// The failures that say the server could not be reached, as opposed to a cancelled request or a reply.
// A TLS handshake that fails is one: no request reached the server, and a server that takes connections
// and drops them at once fails every https handshake so ("SSL_ERROR_SYSCALL", "Connection reset by peer").
bool unreachable(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return true;
    default: return false;
  }
}

struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// A stream's transfer. libcurl's own loop wakes every second while nothing arrives; this one sleeps until bytes
// come, libcurl's next timer (a time limit, a paced read), the handler's next wait or a stop request.
CURLcode perform_quietly(CURL* handle, const Transfer& transfer) {
  const std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return curl_easy_perform(handle);
  const std::stop_callback wake(transfer.stop, [&multi] { curl_multi_wakeup(multi.get()); });
  const StreamHandlers& handlers = *transfer.handlers;
  const auto next_wait = [&handlers] {
    const auto wait = handlers.next_wait ? handlers.next_wait() : handlers.wait_every;
    return static_cast<long>(std::clamp<std::int64_t>(wait.count(), 1, std::numeric_limits<int>::max()));
  };
  CURLcode code = CURLE_OK;
  for (int running = 1; running > 0;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) break;
    // A stop asked between two waits ends the transfer as the progress handler would.
    if (transfer.stop.stop_requested()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    long due = -1;
    curl_multi_timeout(multi.get(), &due);
    const long every = next_wait();
    const long wait = due < 0 ? every : std::min(due, every);
    // The handler is asked after every wait, as libcurl asks it after each of its own.
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait), nullptr) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
    if (message->msg == CURLMSG_DONE) code = message->data.result;
  curl_multi_remove_handle(multi.get(), handle);
  return code;
}

Status perform_on(CURL* handle, std::optional<std::chrono::milliseconds> client_timeout, const Request& request,
                  Transfer& transfer) {
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kWebProtocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  // HTTP/2 by ALPN on TLS only: a plain-text server is spoken to in HTTP/1.1.
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  if (auto limit = request.timeout ? request.timeout : client_timeout)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));
  if (!request.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.max_bytes_per_second)
    curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(*request.max_bytes_per_second));

  std::unique_ptr<curl_mime, MimeFree> form;
  switch (request.method) {
    case Method::Get: break;
    case Method::Head: curl_easy_setopt(handle, CURLOPT_NOBODY, 1L); break;
    default:
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_name(request.method));
      if (request.form) {
        form = build_form(handle, *request.form);
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
      } else {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
      }
  }

  std::unique_ptr<curl_slist, SlistFree> headers;
  auto add = [&headers](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  for (const auto& [name, value] : request.headers) {
    if (has_control_character(name) || has_control_character(value)) return fail("invalid header value: " + name);
    std::string line = name;  // "Name;" sends a header with an empty value, "Name:" would drop it
    line += value.empty() ? ";" : ": ";
    line += value;
    add(line);
  }
  // libcurl would otherwise add its own form type to bodies and wait for "100 Continue" on large ones.
  bool has_type =
      std::ranges::any_of(request.headers, [](const auto& h) { return same_name(h.first, "Content-Type"); });
  if (request.method != Method::Get && request.method != Method::Head && !has_type && !request.form)
    add("Content-Type:");
  add("Expect:");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  CURLcode code = transfer.handlers ? perform_quietly(handle, transfer) : curl_easy_perform(handle);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  if (transfer.handler_failure) return fail("response handler failed: " + *transfer.handler_failure);
  if (transfer.too_large && transfer.limit) return fail(too_large_text(*transfer.limit));
  if (code == CURLE_OK || transfer.ended_by_handler) return {};
  if (unreachable(code) && !transfer.stop.stop_requested()) UNREACHABLE.report();
  std::string text = code == CURLE_ABORTED_BY_CALLBACK ? "request cancelled"
                     : error_text[0] != '\0'           ? std::string(error_text)
                                                       : std::string(curl_easy_strerror(code));
  return fail(std::move(text));
}

Transfer transfer_for(const Request& request, const StreamHandlers* handlers, std::stop_token stop) {
  Transfer transfer;
  transfer.handlers = handlers;
  transfer.stop = std::move(stop);
  transfer.limit = request.max_body;
  transfer.head_only = request.method == Method::Head;
  return transfer;
}

// Runs one transfer on a pooled handle; fails with the transport's text.
Status perform(Client::Pool& pool, const Request& request, Transfer& transfer) {
  if (auto address = check_web_address(request.url); !address) return address;
  // A request made for a session that has ended, or by a worker that stops, does not leave at all.
  if (transfer.stop.stop_requested()) return fail(std::string(kStoppedBeforeSent));
  CURL* handle = nullptr;
  {
    std::lock_guard lock(pool.mutex);
    if (!pool.idle.empty()) {
      handle = pool.idle.back();
      pool.idle.pop_back();
    }
  }
  if (handle == nullptr) handle = curl_easy_init();
  if (handle == nullptr) return fail("failed to set up an HTTP transfer");
  curl_easy_reset(handle);  // keeps the handle's open connections
  auto done = perform_on(handle, pool.timeout, request, transfer);
  std::lock_guard lock(pool.mutex);
  pool.idle.push_back(handle);
  return done;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

Result<Client> Client::build(std::optional<std::chrono::milliseconds> timeout) {
  CURLcode init = CURLE_OK;
  std::call_once(curl_ready, [&init] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return fail(curl_easy_strerror(init));
  auto pool = std::make_shared<Pool>();
  pool->timeout = timeout;
  return Client(std::move(pool));
}

Result<Response> Client::send(const Request& request, std::stop_token stop) {
  const base::EitherStop either(stop, stop_);
  Transfer transfer = transfer_for(request, nullptr, either.token());
  auto done = perform(*pool_, request, transfer);
  if (!done) {
    if (!transfer.head_done) return fail(done.error());
    // The answer came but its body broke off: the status stands, the body counts as unreadable.
    transfer.response.body.clear();
    transfer.response.body_error = done.error();
  }
  return std::move(transfer.response);
}

Status Client::stream(const Request& request, const StreamHandlers& handlers, std::stop_token stop) {
  const base::EitherStop either(stop, stop_);
  Transfer transfer = transfer_for(request, &handlers, either.token());
  return perform(*pool_, request, transfer);
}

Result<std::string> send_json(Client& client, Method method, const std::string& url, const HeaderMap& headers,
                              std::string body) {
  Request request{
      .method = method, .url = url, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (response->status >= 200 && response->status <= 299) return std::move(response->body);
  return fail("HTTP " + std::to_string(response->status) + ": " + response->body);
}

Result<std::string> post_json(Client& client, const std::string& url, const HeaderMap& headers, std::string body) {
  return send_json(client, Method::Post, url, headers, std::move(body));
}

Result<std::string> put_json(Client& client, const std::string& url, const HeaderMap& headers, std::string body) {
  return send_json(client, Method::Put, url, headers, std::move(body));
}

std::optional<std::uint16_t> error_status(std::string_view error) {
  if (error.size() < 8 || !error.starts_with("HTTP ")) return std::nullopt;
  // The three bytes must be whole characters: a continuation byte after them means they are not.
  if (error.size() > 8 && (static_cast<unsigned char>(error[8]) & 0xC0) == 0x80) return std::nullopt;
  auto digits = error.substr(5, 3);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint16_t status = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
  }
  return status;
}

std::optional<std::string> error_code(std::string_view error) {
  auto separator = error.find(": ");
  if (separator == std::string_view::npos) return std::nullopt;
  auto body = base::json::parse_received(error.substr(separator + 2));
  if (!body || !body->is_object()) return std::nullopt;
  auto code = body->find("code");
  if (code == body->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

Status check_web_address(std::string_view address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail("out of memory");
  const std::string text(address);
  if (CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK)
    return fail(curl_url_strerror(code));
  char* scheme = nullptr;
  if (CURLUcode code = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0); code != CURLUE_OK)
    return fail(curl_url_strerror(code));
  const std::string name(scheme);
  curl_free(scheme);
  if (same_name(name, "http") || same_name(name, "https")) return {};
  return fail("unsupported protocol: " + name);
}

std::string too_large_text(std::size_t limit) { return "reply larger than " + std::to_string(limit) + " bytes"; }

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void percent(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

}  // namespace

std::string url(std::string_view base, std::initializer_list<std::string_view> segments) {
  std::string out(base);
  for (std::string_view segment : segments) {
    out += '/';
    // "." and ".." would be read as steps up the path; written encoded they stay a name.
    const bool dots_only = segment == "." || segment == "..";
    for (unsigned char c : segment) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '~' || (c == '.' && !dots_only))
        out += static_cast<char>(c);
      else
        percent(out, c);
    }
  }
  return out;
}

std::string form_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      percent(out, c);
  }
  return out;
}

Result<std::string> with_query(std::string_view address,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string text(address);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail("out of memory");
  if (CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK)
    return fail(curl_url_strerror(code));
  char separator = text.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : pairs) {
    text += separator;
    text += form_encode(name);
    text += '=';
    text += form_encode(value);
    separator = '&';
  }
  return text;
}

}  // namespace ovaro::http
