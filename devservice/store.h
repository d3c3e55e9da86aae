#pragma once
// The service's in-memory data: the demo institution as seeded (users, courses, materials, assessments,
// grades, comments, inbox) and everything the clients create (attempts, answers, submissions, uploads,
// proctoring sessions, chunks and reports, sign-in grants). One lock guards it all; nothing outlives the
// process.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ovaro::devservice {

using Json = base::json::Json;

struct Answer {
  std::string id;  // the service's answer id, used by answer replacement
  std::string question_id;
  Json student_answer;
  std::int64_t saved_ms = 0;
};

struct Attempt {
  std::string id;  // the client's attempt id, adopted as the service's
  std::string assessment_id;
  std::string user_id;
  std::string status;  // "not_started", "in_progress", "submitted"
  std::int64_t created_ms = 0;
  std::optional<std::int64_t> started_ms;
  Json integrity_acceptance;       // null until the start is confirmed
  Json metadata = Json::object();  // the details the client patched in
  std::vector<Answer> answers;     // one per question, replaced in place
};

struct Submission {
  std::string id;
  std::string attempt_id;
  std::string assessment_id;
  std::string user_id;
  std::string idempotency_key;
  std::string grade_id;
  std::int64_t number = 0;  // the user's how-many-th submission of the assessment
  std::int64_t submitted_ms = 0;
  std::optional<std::int64_t> elapsed_time;
  Json answers;
};

// The reply first given to a submission key, replayed for every repeat of that key.
struct SavedReply {
  std::string attempt_id;
  int status = 0;
  std::string body;
};

struct StoredObject {
  std::string content_type;
  std::string bytes;
  std::string owner;  // the uploading user; empty for the seeded assets
  std::int64_t stored_ms = 0;
};

struct ProctoringSession {
  std::string id;  // the attempt id
  std::string user_id;
  Json claims;         // of the start request
  std::string status;  // "active", "ended"
  std::int64_t started_ms = 0;
  Json ended_at;  // the client's "endedAt" once ended
};

struct ChunkRecord {
  std::string session_id;
  std::string type;
  std::int64_t index = 0;
  std::string file_name;
  std::string content_type;
  std::string sha256;
  std::size_t size = 0;
  Json manifest_id;  // null when the chunk named none
  std::int64_t received_ms = 0;
  std::string storage_key;  // the object that holds its bytes
};

// Activity batches, environment snapshots, baseline photos and location reports, as received.
struct ProctoringReport {
  std::string kind;  // "activity", "environment_snapshot", "baseline_photo", "location"
  std::string attempt_id;
  Json claims;
  std::int64_t received_ms = 0;
};

// A refresh token or a password-reset token: whose it is and until when it is good.
struct Grant {
  std::string user_id;
  std::int64_t expires_ms = 0;
};

struct State {
  Json content;  // the seeded institution, changed in place by the pages' own calls (comments, progress, ...)
  std::map<std::string, Attempt> attempts;
  std::vector<Submission> submissions;
  std::map<std::pair<std::string, std::string>, SavedReply> submission_keys;  // (user, key)
  std::map<std::string, StoredObject> objects;                                // by storage key
  std::map<std::string, ProctoringSession> sessions;
  std::vector<ChunkRecord> chunks;
  std::vector<ProctoringReport> reports;
  std::set<std::string> spent_refresh_tokens;  // each refresh token renews once
  std::map<std::string, Grant> reset_tokens;
  std::set<std::string> encrypted_details;  // attempt or assessment ids answered encrypted
};

class Store {
 public:
  // `build` makes the seeded state from the current time; reset() builds it (again).
  using Builder = Result<State> (*)(std::int64_t now_ms);
  explicit Store(Builder build) : build_(build) {}

  template <class F>
  auto with(F&& work) {
    std::lock_guard lock(mutex_);
    return work(state_);
  }

  Status reset();

 private:
  Builder build_;
  std::mutex mutex_;
  State state_;
};

// Lookups in the seeded content; each answers nullptr when there is no such entry.
const Json* find_by_id(const Json& list, std::string_view id);
Json* find_by_id(Json& list, std::string_view id);
const Json* find_user(const State& state, std::string_view user_id);
const Json* find_assessment(const State& state, std::string_view assessment_id);
// A course by id or by code.
const Json* find_course(const State& state, std::string_view id_or_code);
bool is_enrolled(const State& state, std::string_view user_id, std::string_view course_id);

// The attempt's answer to a question, made (with a new id) when it has none yet.
Answer& answer_slot(Attempt& attempt, const std::string& question_id);

// A summary of the client-made state, for tests and the admin API.
Json state_summary(const State& state);

}  // namespace ovaro::devservice
