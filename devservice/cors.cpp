#include "devservice/cors.h"

namespace ovaro::devservice {
namespace {

bool from_pages(const httplib::Request& request) { return request.get_header_value("Origin") == kPagesOrigin; }

void allow(httplib::Response& response) {
  response.set_header("Access-Control-Allow-Origin", kPagesOrigin);
  response.set_header("Access-Control-Allow-Credentials", "true");
  response.set_header("Vary", "Origin");
}

}  // namespace

bool is_preflight(const httplib::Request& request) { return request.method == "OPTIONS" && from_pages(request); }

void allow_pages_origin(httplib::Server& server) {
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (!is_preflight(request)) return httplib::Server::HandlerResponse::Unhandled;
    // The origin headers come from the post-routing handler, which runs for this answer too: set here
    // as well, they would be sent twice, and a browser refuses an answer with two allowed origins.
    response.set_header("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE");
    response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    response.set_header("Access-Control-Max-Age", "600");
    response.status = 204;
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_post_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (from_pages(request)) allow(response);
  });
}

}  // namespace ovaro::devservice
