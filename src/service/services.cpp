#include "sync/services.h"

#include "config/build_config.h"

namespace ovaro::sync {

ServiceBases ServiceBases::built_in() {
  return {.exam = config::kExamBase, .auth = config::kAuthBase, .proctoring = config::kProctoringBase};
}

ServiceBases ServiceBases::on_host(std::string_view host) {
  while (host.ends_with('/')) host.remove_suffix(1);
  std::string api = std::string(host) + "/api";
  return {.exam = api, .auth = api, .proctoring = api + "/proctoring"};
}

}  // namespace ovaro::sync
