/*
 * Wraps each handler in a closure registered with the HTTP server, which builds a `Call`, runs it
 * through `answer` and turns the resulting reply or refusal into the HTTP response. For routes
 * other than admin ones the closure opens a log entry first and finishes it last, with the address
 * of the request object as the key. Faults and token claims noted in between use that same
 * address, so the request must be passed on by reference and never copied.
 */
#include "devservice/router.h"

#include "base/time.h"

namespace ovaro::devservice {
namespace {

// Headers the HTTP server adds to a request itself; they are not part of what the client sent.
bool added_by_server(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

Checked<std::string> bearer_user(const httplib::Request& request, const Context& context) {
  auto header = request.get_header_value("Authorization");
  if (header.empty()) return refuse(401, "Missing bearer token", "UNAUTHENTICATED");
  constexpr std::string_view kScheme = "Bearer ";
  // The match is exact, including case and the single space, so "bearer x" is refused here before
  // any token is checked.
  if (!header.starts_with(kScheme)) return refuse(401, "Authorization must be a bearer token", "UNAUTHENTICATED");
  // Tokens are checked against Unix seconds, while the clock gives milliseconds.
  auto user = access_token_user(std::string_view(header).substr(kScheme.size()), context.service_key,
                                base::now_unix_ms() / 1000);
  if (!user) return refuse(401, "Invalid or expired access token", "INVALID_TOKEN");
  return *user;
}

void write_reply(httplib::Response& response, Checked<Reply> reply) {
  if (!reply) {
    // A refusal carries no headers or stream, just its status and a JSON body.
    response.status = reply.error().status;
    response.set_content(base::json::dump(reply.error().body), "application/json");
    return;
  }
  response.status = reply->status;
  for (const auto& [name, value] : reply->headers) response.set_header(name, value);
  if (reply->stream) {
    // The provider runs after this function has returned, so the stream and its end callback are
    // moved into the response. The callback ignores the success flag, so it fires for a broken
    // connection as well as for a completed stream.
    response.set_chunked_content_provider(reply->content_type, std::move(reply->stream),
                                          [ended = std::move(reply->stream_ended)](bool) {
                                            if (ended) ended();
                                          });
  } else {
    response.set_content(reply->body, reply->content_type);
  }
}

}  // namespace

Reply json_reply(const Json& body, int status) {
  return bytes_reply(status, base::json::dump(body), "application/json");
}

Reply bytes_reply(int status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

// Group 0 is the whole match. An `n` beyond the pattern's groups gives an empty string, not an
// error.
std::string Call::param(std::size_t n) const { return n < request.matches.size() ? request.matches[n].str() : ""; }

Checked<Json> Call::json_object() const {
  // A prefix test, so that "application/json; charset=utf-8" passes too.
  if (!request.get_header_value("Content-Type").starts_with("application/json")) {
    return refuse(415, "Content-Type must be application/json", "UNSUPPORTED_MEDIA_TYPE");
  }
  auto body = base::json::parse(request.body);
  if (!body || !body->is_object()) return refuse(400, "The request body must be a JSON object", "INVALID_BODY");
  return *body;
}

Checked<Json> Call::payload_claims(const Json& token, const TokenRules& rules) const {
  if (!token.is_string()) return refuse(400, "The signed payload token is missing", "INVALID_TOKEN");
  auto claims =
      verify_payload_token(token.get<std::string>(), context.payload_secret, base::now_unix_ms() / 1000, rules);
  // Only claims that passed verification are noted. On an admin route no entry is open under this
  // key, so the note has no effect.
  if (claims) context.log.note_claims(&request, *claims);
  return claims;
}

RecordedRequest recorded(const httplib::Request& request) {
  RecordedRequest entry;
  entry.time_ms = base::now_unix_ms();
  entry.method = request.method;
  entry.path = request.path;
  // For the target "/a?x=1&y=2" this keeps "x=1&y=2"; without a question mark the query stays
  // empty.
  if (auto mark = request.target.find('?'); mark != std::string::npos) entry.query = request.target.substr(mark + 1);
  for (const auto& [name, value] : request.headers) {
    // The entry holds one value per name, so of a repeated header the last one visited remains.
    if (!added_by_server(name)) entry.headers[name] = value;
  }
  entry.body = request.body;
  if (request.is_multipart_form_data()) {
    Json parts = Json::array();
    for (const auto& [name, part] : request.files) {
      parts.push_back({{"name", name},
                       {"filename", part.filename},
                       {"content_type", part.content_type},
                       {"size", part.content.size()}});
    }
    // The summary replaces the body before the log measures it, so `body_size` counts the
    // summary's bytes; the size of each part is inside it.
    entry.body = base::json::dump(parts);
  }
  return entry;
}

// Expects the log entry to be open already on routes that are not admin ones, since faults are
// noted on it. Each way out leaves `response` filled in for the caller to read the status from.
void Router::answer(Call& call, Access access, const Handler& handler, httplib::Response& response) {
  const auto& request = call.request;
  std::optional<FaultSpec> fault;
  // Taken before the bearer check, so a request without a valid token uses up a fault as well.
  // Admin calls must not take one, or they would consume faults meant for the routes under test.
  if (access != Access::Admin) fault = context_.faults.take(request.method, request.path);
  // When the fault answers the request by itself, neither the bearer check nor the handler runs.
  // Otherwise it may still act on the finished reply through `lose_reply`.
  if (fault && apply_fault(*fault, request, response, context_.log)) return;
  // A reply lost after the route ran: whatever the route did stays done.
  auto lose_reply = [&] {
    if (fault) apply_fault_to_reply(*fault, request, response, context_.log);
  };
  if (access == Access::Bearer) {
    auto user = bearer_user(request, context_);
    if (!user) {
      write_reply(response, std::unexpected(user.error()));
      // Refusals pass through the fault too, just like replies from the handler.
      return lose_reply();
    }
    call.user_id = *user;
  }
  try {
    write_reply(response, handler(call));
  } catch (const std::exception& e) {
    // A handler bug shows up as a 500 with its cause rather than as a dropped connection.
    write_reply(response, refuse(500, std::string("internal error: ") + e.what()));
  }
  lose_reply();
}

httplib::Server::Handler Router::wrap(Access access, Handler handler) {
  return [this, access, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
    // `user_id` starts empty and is filled in only on bearer routes.
    Call call{request, context_, {}};
    if (access == Access::Admin) return answer(call, access, handler, response);
    // Must come before `answer`, because claims and faults noted for a key that is not open are
    // dropped.
    context_.log.open(&request, recorded(request));
    answer(call, access, handler, response);
    // Reads the status after `lose_reply`, so the log shows what the fault left in the response.
    context_.log.finish(&request, response.status);
  };
}

void Router::get(const std::string& pattern, Access access, Handler handler) {
  server_.Get(pattern, wrap(access, std::move(handler)));
}
void Router::post(const std::string& pattern, Access access, Handler handler) {
  server_.Post(pattern, wrap(access, std::move(handler)));
}
void Router::put(const std::string& pattern, Access access, Handler handler) {
  server_.Put(pattern, wrap(access, std::move(handler)));
}
void Router::patch(const std::string& pattern, Access access, Handler handler) {
  server_.Patch(pattern, wrap(access, std::move(handler)));
}
void Router::del(const std::string& pattern, Access access, Handler handler) {
  server_.Delete(pattern, wrap(access, std::move(handler)));
}

}  // namespace ovaro::devservice
