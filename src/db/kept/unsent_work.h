#pragma once
// The signed-in student's attempts that hold work the course service has not received: an attempt still
// being answered, queue items not yet sent (a submission, answers, the attempt's start), recording pieces
// or attachments not yet uploaded. A sign-out keeps these for their student; the pages name them before it,
// together with the attempts whose recording lost a piece for good, which the student is told of once, and
// those with files still kept on this computer that the last return could not bring back.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "db/sqlite.h"

namespace ovaro::db::kept::unsent_work {

// The ids of those attempts, in no particular order. An attempt only opened (its creation queued, nothing
// answered) and a piece the uploader found gone keep nothing; files still kept stay kept whatever this says.
Result<std::vector<std::string>> unsent_attempt_ids(sql::Connection& conn);

struct UnsentAttempt {
  std::string attempt_id;
  std::string assessment_id;
  std::string title;
  // What still waits: "in_progress" (the attempt itself, not yet handed in, with answers, recording pieces or
  // files the service has not received), "in_progress_received" (not yet handed in, the service holding all
  // of it so far), "submitted" (handed in, its submission or answers not yet received), "uploading" (received,
  // its recording pieces or attached files not yet), "sent" (nothing that can still be sent).
  std::string state;
  // Pieces of its recording that can never be sent, their files gone: marked so by the uploader, or found
  // neither at their place nor kept.
  std::int64_t lost_pieces = 0;
  // Its files still kept on this computer for the signed-in student: the last return could not bring them back,
  // and the next one tries again. Their rows stay kept with them.
  std::int64_t kept_files = 0;
  // Why they stay: "unreadable" (a look at or a read of a kept copy, or of the folder it goes back to, failed,
  // which may pass), else "no_room" (no room to write them), else "not_returned" (a return not made yet: one cut
  // short, or files whose rows could not come back with them), or "" with none kept.
  std::string kept_because;
  // Its attached files and set-up photo lost on this computer: their kept copy proved gone or damaged.
  std::int64_t lost_files = 0;
};

// The unsent attempts and those with lost pieces or files or kept files, with their titles (the stored
// assessment's, else the attempt's, else "Unknown Assessment"). As JSON (to_json): {"attempt_id", "assessment_id",
// "title", "state", "lost_pieces", "kept_files", "kept_because", "lost_files"} in that order.
Result<std::vector<UnsentAttempt>> list_unsent_attempts(DbState& db);

base::json::Ordered to_json(const UnsentAttempt& attempt);

// The signed-in student's files still kept on this computer, counted by why they stay (as `kept_because` names
// the reasons); all none while nobody is signed in, so that nothing is said of a student to the next.
struct KeptAside {
  std::uint32_t no_room = 0;
  std::uint32_t unreadable = 0;
  std::uint32_t not_returned = 0;
  std::uint32_t total() const { return no_room + unreadable + not_returned; }
  bool operator==(const KeptAside&) const = default;
};
Result<KeptAside> kept_aside(sql::Connection& conn);

}  // namespace ovaro::db::kept::unsent_work
