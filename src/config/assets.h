#pragma once
// The pages embedded in the executable: every file of the front-end build as one Brotli stream, keyed by
// its URL path, served to the web view under the app scheme. No page file is read from disk at run time.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovaro::config::assets {

struct Response {
  std::string mime;
  std::string body;  // the decoded file
  std::vector<std::pair<std::string, std::string>> headers;
};

// The file answered for a request path of the app scheme (the path part of the URL, percent escapes as
// sent), after the lookup order and fallbacks; none when nothing can be served.
std::optional<Response> serve(std::string_view request_path);

}  // namespace ovaro::config::assets
