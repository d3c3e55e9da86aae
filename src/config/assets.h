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

// The content security policy of the pages, from the service bases the program was built with: scripts,
// styles, fonts and workers from the app itself; images from the app, data:, blob: and the exam
// service's file areas (its upload area and its file store); connections to the app, the three service
// bases and those file areas; nothing framed, no plug-in objects. Service HTML shown by a page therefore cannot load or
// send anything elsewhere.
std::string content_security_policy(std::string_view exam_base, std::string_view auth_base,
                                    std::string_view proctoring_base);

// The file answered for a request path of the app scheme (the path part of the URL, percent escapes as
// sent), after the lookup order and fallbacks; none when nothing can be served. Every answer carries
// the policy above: a page's and a worker's each come with their own file.
std::optional<Response> serve(std::string_view request_path);

}  // namespace ovaro::config::assets
