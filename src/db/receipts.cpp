#include "db/receipts.h"

#include <chrono>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/time.h"

namespace ovaro::db::receipts {
namespace {

using base::json::Json;
using base::json::Ordered;

std::string now_rfc3339() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return base::format_rfc3339_auto_offset(nanos / 1'000'000'000, static_cast<std::uint32_t>(nanos % 1'000'000'000));
}

}  // namespace

std::string account_for(std::string_view assessment_id) { return "receipt_" + std::string(assessment_id); }

std::string to_text(const Receipt& receipt) {
  Ordered out;
  out["assessmentId"] = receipt.assessmentId;
  out["submissionNumber"] = receipt.submissionNumber;
  out["createdAt"] = receipt.createdAt;
  return base::json::dump(out);
}

Result<Receipt> from_text(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("receipt is not an object");
  auto member = [&](const char* key, auto read) -> decltype(read(Json())) {
    auto it = parsed->find(key);
    if (it == parsed->end()) return fail(std::string("missing field `") + key + "`");
    return read(*it);
  };
  auto id = member("assessmentId", base::json::read_text);
  auto number = member("submissionNumber", base::json::read_i64);
  auto created = member("createdAt", base::json::read_text);
  if (!id) return fail(id.error());
  if (!number) return fail(number.error());
  if (!created) return fail(created.error());
  return Receipt{*id, *number, *created};
}

Status write_receipt(platform::Keychain& keychain, std::string_view assessment_id, std::int64_t submission_number) {
  auto account = account_for(assessment_id);
  auto stored = keychain.get(platform::kKeychainService, account);
  if (!stored && stored.error().kind != platform::KeychainFailure::NotFound) return fail(stored.error().text);
  if (stored) {
    auto existing = from_text(*stored);
    if (existing && existing->submissionNumber >= submission_number) return {};
  }
  Receipt receipt{std::string(assessment_id), submission_number, now_rfc3339()};
  if (auto saved = keychain.set(platform::kKeychainService, account, to_text(receipt)); !saved)
    return fail("keychain store receipt", saved.error().text);
  return {};
}

Status delete_receipt(platform::Keychain& keychain, std::string_view assessment_id) {
  auto removed = keychain.remove(platform::kKeychainService, account_for(assessment_id));
  if (!removed && removed.error().kind != platform::KeychainFailure::NotFound)
    return fail("keychain delete receipt", removed.error().text);
  return {};
}

Result<std::int64_t> restore_counts_from_receipts(platform::Keychain& keychain, DbState& db) {
  std::int64_t count = 0;
  {
    auto conn = db.writer();
    if (!conn) return fail(conn.error());
    auto select = (*conn)->prepare("SELECT id FROM assessments");
    if (!select) return fail(select.error());
    std::vector<std::string> ids;
    for (auto row = select->step(); row && *row; row = select->step())
      if (auto id = select->text(0)) ids.push_back(std::move(*id));

    for (const auto& id : ids) {
      auto stored = keychain.get(platform::kKeychainService, account_for(id));
      if (!stored) continue;
      auto receipt = from_text(*stored);
      if (!receipt) continue;
      auto changed = (*conn)->execute(
          "UPDATE assessments SET submissions_count = MAX(COALESCE(submissions_count, 0), ?1) WHERE id = ?2",
          receipt->submissionNumber, id);
      if (changed && *changed > 0) ++count;
    }
  }
  if (count > 0)
    base::log_line("Receipts", "Restored submissions_count for " + std::to_string(count) + " assessments from keychain");
  return count;
}

}  // namespace ovaro::db::receipts
