#pragma once
// Routes of the service on top of the HTTP server: each request is logged, may be answered by an injected
// fault, has its bearer token checked when the route needs one, and then reaches its handler, whose reply
// or refusal is written back.
#include <httplib.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "devservice/context.h"
#include "devservice/refusal.h"
#include "devservice/tokens.h"

namespace ovaro::devservice {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  httplib::ContentProviderWithoutLength stream;  // when set, writes the body in chunks instead of `body`
  std::function<void()> stream_ended;            // called once the stream is over, however it ended
};

Reply json_reply(const Json& body, int status = 200);
Reply bytes_reply(int status, std::string body, std::string content_type);

// One request as its handler sees it.
struct Call {
  const httplib::Request& request;
  Context& context;
  std::string user_id;  // the bearer's user, on routes that need a bearer

  // The n-th capture group of the route's pattern, starting at 1.
  std::string param(std::size_t n) const;
  // The body as a JSON object sent as application/json; 415 for another type, 400 for another body.
  Checked<Json> json_object() const;
  // Verifies a signed payload token of the client and records its claims in the request log.
  Checked<Json> payload_claims(const Json& token, const TokenRules& rules) const;
};

enum class Access {
  Public,  // no bearer needed (sign-in, refresh, health, presigned uploads)
  Bearer,  // a bearer token this service issued, not expired
  Admin,   // the test-control API: never faulted, not recorded in the request log
};

using Handler = std::function<Checked<Reply>(Call&)>;

class Router {
 public:
  Router(httplib::Server& server, Context& context) : server_(server), context_(context) {}

  void get(const std::string& pattern, Access access, Handler handler);
  void post(const std::string& pattern, Access access, Handler handler);
  void put(const std::string& pattern, Access access, Handler handler);
  void patch(const std::string& pattern, Access access, Handler handler);
  void del(const std::string& pattern, Access access, Handler handler);

 private:
  httplib::Server::Handler wrap(Access access, Handler handler);
  // Faults, the bearer check, then the handler; writes the reply or the refusal into `response`.
  void answer(Call& call, Access access, const Handler& handler, httplib::Response& response);

  httplib::Server& server_;
  Context& context_;
};

// The log entry of a request as it arrived (multipart bodies are summarised part by part).
RecordedRequest recorded(const httplib::Request& request);

}  // namespace ovaro::devservice
