#include "config/assets.h"

#include "config/asset_lookup.h"
#include "config/asset_table.h"
#include "config/build_config.h"

namespace ovaro::config::assets {
namespace {

// A base as a source that also covers every path below it: a source path without a final "/" would
// only match that path exactly.
std::string below(std::string_view base) {
  std::string source(base);
  if (!source.ends_with('/')) source += '/';
  return source;
}

// Where the exam service hands out files: the rich-text upload area below its base and the file store
// at its origin (materials the reader opens, attachments).
std::string file_areas(std::string_view exam_base) {
  const auto scheme_end = exam_base.find("://");
  const auto path_start = scheme_end == std::string_view::npos ? exam_base.size() : exam_base.find('/', scheme_end + 3);
  return below(below(exam_base) + "uploads") + " " + std::string(exam_base.substr(0, path_start)) + "/objects/";
}

}  // namespace

std::string content_security_policy(std::string_view exam_base, std::string_view auth_base,
                                    std::string_view proctoring_base) {
  return "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; worker-src 'self'; "
         "img-src 'self' data: blob: " +
         file_areas(exam_base) +
         "; "
         "connect-src 'self' " +
         below(exam_base) + " " + below(auth_base) + " " + below(proctoring_base) + " " + file_areas(exam_base) +
         "; "
         "frame-src 'none'; child-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

std::optional<Response> serve(std::string_view request_path) {
  const Descriptor& table = embedded();
  auto key = resolve_key(request_path, [&table](std::string_view k) { return table.find(k) != nullptr; });
  if (!key) return std::nullopt;
  // Decoded per request and handed over: the table keeps only the compressed bytes.
  auto body = table.get(*key);
  if (!body) return std::nullopt;
  Response response;
  response.mime = mime_type(*key, *body);
  response.body = std::move(*body);
  static const std::string policy = content_security_policy(kExamBase, kAuthBase, kProctoringBase);
  response.headers.emplace_back("Content-Security-Policy", policy);
  return response;
}

}  // namespace ovaro::config::assets
