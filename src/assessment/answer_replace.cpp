/*
 * Signs one answer into a token, sends it to the exam API as a PATCH and turns the reply into a
 * small record. The record starts out as "failed" with a null message, so every early return after
 * the signing reports the failure as data, not as an error. The session, when there is one, gives
 * the request its headers and its stop token, and its lease is held until the function returns.
 */
#include "assessment/answer_replace.h"

#include <chrono>

#include "auth/refresh.h"
#include "base/log.h"
#include "http/client.h"
#include "service/jwt.h"

namespace ovaro::assessment::answer_replace {
namespace {

using base::json::Json;

constexpr auto kTimeout = std::chrono::seconds(30);

std::string outcome_of(int status) {
  if (status >= 200 && status <= 299) return "done";
  // 400 and 409 are kept apart as "refused"; other codes outside 200 to 299, such as 401, 404 or
  // 500, give "failed".
  if (status == 400 || status == 409) return "refused";
  return "failed";
}

}  // namespace

Result<base::json::Ordered> replace_answer(service::Services& services, const std::string& answer_id,
                                           const std::string& attempt_id, const Json& answer) {
  auto token = service::jwt::sign_submit_payload(Json::array({answer}), attempt_id, std::nullopt);
  if (!token) return fail(token.error());
  auto session = auth::signed_in_request(services);

  ovaro::http::Request request{
      .method = ovaro::http::Method::Patch,
      .url = ovaro::http::url(services.bases().exam, {"assessment-attempt-answers", answer_id}),
      .headers = {{"Content-Type", "application/json"}},
      .body = base::json::dump(Json{{"student_answer", *token}})};
  // Without a session the request still goes out, with the Content-Type header alone.
  if (session) request.headers.insert(request.headers.end(), session->headers.begin(), session->headers.end());

  base::json::Ordered record;
  record["message"] = nullptr;
  record["outcome"] = "failed";
  auto client = ovaro::http::Client::build(kTimeout);
  if (!client) client = ovaro::http::Client::build(std::nullopt);
  if (!client) return record;
  auto response = client->send(request, session ? session->lease.stop_token() : std::stop_token{});
  if (!response) return record;
  auto body = base::json::parse_received(response->body);
  // An unreadable body is only logged, since the status decides the outcome: a 204 with an empty
  // body gives "done" and a null message.
  if (!body && !response->body.empty())
    base::log_line("Assessment", "Replace answer reply unreadable: " + body.error());
  if (body)
    if (auto message = base::json::text_of(base::json::member(*body, "error"))) record["message"] = *message;
  record["outcome"] = outcome_of(response->status);
  return record;
}

}  // namespace ovaro::assessment::answer_replace
