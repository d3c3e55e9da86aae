#include "assessment/http.h"

namespace ovaro::assessment::http {

std::string normalize_proctoring_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.ends_with("/proctoring")) return std::string(base);
  if (base.ends_with("/api")) return std::string(base) + "/proctoring";
  return std::string(base) + "/api/proctoring";
}

Result<std::string> get_json(ovaro::http::Client& client, const std::string& address,
                             const ovaro::http::HeaderMap& headers) {
  ovaro::http::Request request{
      .method = ovaro::http::Method::Get, .url = address, .headers = {headers.begin(), headers.end()}};
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299)
    return fail("HTTP " + std::to_string(response->status) + ": " + response->body);
  return std::move(response->body);
}

}  // namespace ovaro::assessment::http
