#include "http/get_json.h"

namespace ovaro::http {

Result<std::string> get_json(Client& client, const std::string& address, const HeaderMap& headers) {
  Request request{.method = Method::Get, .url = address, .headers = {headers.begin(), headers.end()}};
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299)
    return fail("HTTP " + std::to_string(response->status) + ": " + response->body);
  return std::move(response->body);
}

}  // namespace ovaro::http
