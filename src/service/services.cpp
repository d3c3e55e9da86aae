#include "service/services.h"

#include "config/build_config.h"

namespace ovaro::service {

ServiceBases ServiceBases::built_in() {
  return {.exam = config::kExamBase, .auth = config::kAuthBase, .proctoring = config::kProctoringBase};
}

ServiceBases ServiceBases::on_host(std::string_view host) {
  while (host.ends_with('/')) host.remove_suffix(1);
  std::string api = std::string(host) + "/api";
  return {.exam = api, .auth = api, .proctoring = api + "/proctoring"};
}

std::string normalize_proctoring_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.ends_with("/proctoring")) return std::string(base);
  if (base.ends_with("/api")) return std::string(base) + "/proctoring";
  return std::string(base) + "/api/proctoring";
}

}  // namespace ovaro::service
