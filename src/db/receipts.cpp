/*
 * Keeps a receipt in the keychain for an assessment, holding its highest known submission number,
 * so that the count in the database can be brought back from outside it. raise_receipt does the
 * writing, both for write_receipt and for write_missing_receipts, which looks for unsent
 * submissions in the database. restore_counts_from_receipts goes the other way, from keychain to
 * table. In both directions a number is raised and not lowered, so these calls can be repeated.
 */
#include "db/receipts.h"

#include <chrono>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/time.h"
#include "db/statements.h"

namespace ovaro::db::receipts {
namespace {

using base::json::Json;
using base::json::Ordered;

std::string now_rfc3339() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // One count is split into whole seconds and the rest: 1'500'000'000 ns gives 1 s and 500'000'000
  // ns.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return base::format_rfc3339_auto_offset(nanos / 1'000'000'000, static_cast<std::uint32_t>(nanos % 1'000'000'000));
}

}  // namespace

// Reading, writing and deleting all build the account name here; a change to it would leave the
// receipts already stored unfound.
std::string account_for(std::string_view assessment_id) { return "receipt_" + std::string(assessment_id); }

// from_text asks for these three member names, so the two have to change together.
std::string to_text(const Receipt& receipt) {
  Ordered out;
  out["assessmentId"] = receipt.assessmentId;
  out["submissionNumber"] = receipt.submissionNumber;
  out["createdAt"] = receipt.createdAt;
  return base::json::dump(out);
}

// All three members are required and further ones are ignored. When several are bad, the error is
// that of the first in the order checked below.
Result<Receipt> from_text(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("receipt is not an object");
  // The return type is taken from the reader passed in; the call inside decltype is not run. It
  // lets one lambda serve both text and number members and still return fail for a missing one.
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

namespace {

// Answers whether it wrote: a receipt already as high stays as it is.
Result<bool> raise_receipt(platform::Keychain& keychain, std::string_view assessment_id,
                           std::int64_t submission_number) {
  auto account = account_for(assessment_id);
  auto stored = keychain.get(platform::kKeychainService, account);
  // NotFound alone means there is no receipt yet. After any other failure the stored number is
  // unknown, and writing could replace a higher one.
  if (!stored && stored.error().kind != platform::KeychainFailure::NotFound) return fail(stored.error().text);
  if (stored) {
    auto existing = from_text(*stored);
    // With 3 stored, a call with 2 or 3 changes nothing and one with 4 replaces the receipt.
    // Stored text that from_text cannot read does not block the write and is replaced.
    if (existing && existing->submissionNumber >= submission_number) return false;
  }
  Receipt receipt{std::string(assessment_id), submission_number, now_rfc3339()};
  if (auto saved = keychain.set(platform::kKeychainService, account, to_text(receipt)); !saved)
    return fail("keychain store receipt", saved.error().text);
  return true;
}

}  // namespace

// Drops the answer whether it wrote: a receipt that is already high enough is a success.
Status write_receipt(platform::Keychain& keychain, std::string_view assessment_id, std::int64_t submission_number) {
  auto written = raise_receipt(keychain, assessment_id, submission_number);
  if (!written) return fail(written.error());
  return {};
}

Status delete_receipt(platform::Keychain& keychain, std::string_view assessment_id) {
  auto removed = keychain.remove(platform::kKeychainService, account_for(assessment_id));
  // A receipt that is already gone counts as deleted, so the call can be repeated.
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
    // The ids are collected first, so that the table is not updated while the query is still
    // walking it.
    for (auto row = select->step(); row && *row; row = select->step())
      if (auto id = select->text(0)) ids.push_back(std::move(*id));

    for (const auto& id : ids) {
      auto stored = keychain.get(platform::kKeychainService, account_for(id));
      // A missing or unreadable receipt passes over that one assessment and leaves the others to
      // be restored.
      if (!stored) continue;
      auto receipt = from_text(*stored);
      if (!receipt) continue;
      // The larger number wins and NULL counts as 0: a receipt of 3 lifts a count of 1 to 3 but
      // leaves a count of 5.
      auto changed = (*conn)->execute(
          "UPDATE assessments SET submissions_count = MAX(COALESCE(submissions_count, 0), ?1) WHERE id = ?2",
          receipt->submissionNumber, id);
      if (changed && *changed > 0) ++count;
    }
  }
  if (count > 0)
    base::log_line("Receipts",
                   "Restored submissions_count for " + std::to_string(count) + " assessments from keychain");
  return count;
}

Result<std::int64_t> write_missing_receipts(platform::Keychain& keychain, DbState& db) {
  struct Owed {
    std::string assessment_id;
    std::int64_t number;
  };
  // Declared outside the block so that the list outlives the writer, which is given back before
  // the keychain is called.
  Result<std::vector<Owed>> owed = std::vector<Owed>{};
  {
    auto conn = db.writer();
    if (!conn) return fail(conn.error());
    // A submission leaves the queue, and is marked synced, once the service has it; until then its
    // receipt must exist.
    owed = query_rows(
        **conn,
        "SELECT s.assessment_id, MAX(s.submission_number) FROM submissions s WHERE s.synced = 0 AND "
        "s.assessment_id IS NOT NULL AND EXISTS (SELECT 1 FROM sync_queue q WHERE q.attempt_id = s.attempt_id AND "
        "q.queue_type = 'submit') GROUP BY s.assessment_id",
        [](const sql::Statement& row) -> std::optional<Owed> {
          auto assessment_id = row.text(0);
          auto number = int_column(row, 1);
          if (!assessment_id || !number) return std::nullopt;
          return Owed{std::move(*assessment_id), *number};
        });
  }
  if (!owed) return fail(owed.error());
  std::int64_t written = 0;
  for (const auto& [assessment_id, number] : *owed) {
    auto raised = raise_receipt(keychain, assessment_id, number);
    // A keychain failure is passed over and not counted. The submission still matches the query
    // while it is unsent, so a later call tries it again.
    if (raised && *raised) ++written;
  }
  if (written > 0)
    base::log_line("Receipts", "Wrote " + std::to_string(written) + " missing receipts for submissions not yet sent");
  return written;
}

}  // namespace ovaro::db::receipts
