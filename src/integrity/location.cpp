#include "integrity/location.h"

#include <charconv>
#include <cmath>

#include "base/json.h"
#include "db/activity.h"
#include "integrity/vpn.h"

namespace ovaro::integrity::location {
namespace {

// Compact, keys in ascending order.
std::string metadata_text(const LocationReport& r, bool vpn) {
  base::json::Json meta;
  meta["accuracy"] = r.accuracy;
  meta["details"] = location_details(r.accuracy, vpn);
  meta["latitude"] = r.latitude;
  meta["longitude"] = r.longitude;
  meta["vpn_detected"] = vpn;
  return meta.dump();
}

std::string queue_text(const LocationReport& r, bool vpn, std::int64_t now_ms) {
  base::json::Json data;
  data["attemptId"] = r.attempt_id;
  data["coords"] = {{"accuracy", r.accuracy}, {"latitude", r.latitude}, {"longitude", r.longitude}};
  data["examId"] = r.exam_id;
  data["sessionId"] = r.session_id;
  data["timestamp"] = now_ms;
  data["userId"] = r.user_id;
  data["vpn_detected"] = vpn;
  return data.dump();
}

}  // namespace

std::string location_details(double accuracy, bool vpn_detected) {
  // to_chars rounds the exact binary value, ties to even, as printf does: 0.25 is "0.2".
  char digits[400];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, accuracy, std::chars_format::fixed, 1);
  std::string text = ec == std::errc() ? std::string(digits, end) : std::string("?");
  return "Location captured (accuracy " + text + "m, " + (vpn_detected ? "VPN detected" : "no VPN detected") + ").";
}

Status report_location(db::DbState& db, platform::SystemInfo& system, const LocationReport& report,
                       const std::function<std::int64_t()>& now_ms) {
  if (!std::isfinite(report.latitude) || !std::isfinite(report.longitude)) return fail("Invalid coordinates");
  const bool vpn_detected = vpn::detect_vpn(system);
  const std::int64_t now = now_ms();
  const std::string metadata = metadata_text(report, vpn_detected);
  const std::string data = queue_text(report, vpn_detected, now);

  return db::activity::record_location(db, report.attempt_id, metadata, data, now);
}

}  // namespace ovaro::integrity::location
