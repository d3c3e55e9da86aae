/*
 * Trailing slashes go before the suffix tests, so "x/api//" gives "x/api/proctoring" and a base
 * already ending in "/proctoring" gains nothing.
 */
#include "assessment/http.h"

namespace ovaro::assessment::http {

std::string normalize_proctoring_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.ends_with("/proctoring")) return std::string(base);
  if (base.ends_with("/api")) return std::string(base) + "/proctoring";
  return std::string(base) + "/api/proctoring";
}

}  // namespace ovaro::assessment::http
