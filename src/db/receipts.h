#pragma once
// Submission receipts in the keychain: per assessment, the highest submission number made locally, so
// that a lost database cannot lower the count of submissions used.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/handle.h"
#include "platform/keychain.h"

namespace ovaro::db::receipts {

struct Receipt {
  std::string assessmentId;
  std::int64_t submissionNumber = 0;
  std::string createdAt;
};

std::string account_for(std::string_view assessment_id);
std::string to_text(const Receipt& receipt);
Result<Receipt> from_text(std::string_view text);

// Raises the receipt to `submission_number`; never lowers it.
Status write_receipt(platform::Keychain& keychain, std::string_view assessment_id, std::int64_t submission_number);
// A missing receipt counts as deleted.
Status delete_receipt(platform::Keychain& keychain, std::string_view assessment_id);
// Raises every stored assessment's submission count to its receipt; answers how many rows it applied to.
Result<std::int64_t> restore_counts_from_receipts(platform::Keychain& keychain, DbState& db);

// Raises the receipt of every assessment with a committed submission still queued for the service to
// that submission's number. The submission writes its receipt after its commit; a crash in between
// would otherwise leave the receipt missing for good. Answers how many receipts it wrote.
Result<std::int64_t> write_missing_receipts(platform::Keychain& keychain, DbState& db);

}  // namespace ovaro::db::receipts
