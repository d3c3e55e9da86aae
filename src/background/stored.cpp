#include <set>
#include <vector>

#include "background/status.h"

namespace ovaro::background::status {
namespace {

using base::json::Json;

// nlohmann keeps the last of two equal keys; the record must refuse them, so the record's own keys are
// watched while it is parsed (values it ignores are not looked into).
bool has_duplicate_key(std::string_view text) {
  std::vector<std::set<std::string>> open;
  bool duplicate = false;
  auto watch = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start)
      open.emplace_back();
    else if (event == Json::parse_event_t::object_end && !open.empty())
      open.pop_back();
    else if (event == Json::parse_event_t::key && open.size() == 1 &&
             !open.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  auto ignored = Json::parse(text, watch, /*allow_exceptions=*/false);
  (void)ignored;
  return duplicate;
}

}  // namespace

Stored parse_stored(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed || !parsed->is_object() || has_duplicate_key(text)) return {};
  Stored record;
  if (auto* last = base::json::member(*parsed, "lastSentAt"); last && !last->is_null()) {
    auto value = base::json::read_i64(*last);
    if (!value) return {};
    record.last_sent_at = *value;
  }
  auto* set = base::json::member(*parsed, "startAtLoginSet");
  if (!set || !set->is_boolean()) return {};
  record.start_at_login_set = set->get<bool>();
  return record;
}

std::string stored_text(const Stored& record) {
  base::json::Ordered out;
  out["lastSentAt"] = record.last_sent_at;
  out["startAtLoginSet"] = record.start_at_login_set;
  return base::json::dump(out);
}

}  // namespace ovaro::background::status
