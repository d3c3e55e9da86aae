// The submission command: the per-attempt guard, the submission flag and the follow-up tasks.
#include "assessment/submit.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "assessment/db_helpers.h"
#include "base/log.h"
#include "chunk_upload/flush.h"
#include "db/receipts.h"
#include "network/state.h"
#include "notification.h"

namespace ovaro::assessment::submit {
namespace {

using base::json::Json;

// Attempts whose submission is under way.
std::mutex SUBMIT_LOCKS_MUTEX;
std::vector<std::string> SUBMIT_LOCKS;

bool claim(std::string_view attempt_id) {
  std::lock_guard hold(SUBMIT_LOCKS_MUTEX);
  if (std::find(SUBMIT_LOCKS.begin(), SUBMIT_LOCKS.end(), attempt_id) != SUBMIT_LOCKS.end()) return false;
  SUBMIT_LOCKS.emplace_back(attempt_id);
  return true;
}

void release(std::string_view attempt_id) {
  std::lock_guard hold(SUBMIT_LOCKS_MUTEX);
  std::erase(SUBMIT_LOCKS, attempt_id);
}

std::string optional_text(const std::optional<std::int64_t>& n) { return n ? "Some(" + std::to_string(*n) + ")" : "None"; }

}  // namespace

Result<SubmitResult> submit_assessment(const SubmitContext& context, std::string_view attempt_id,
                                       std::string_view assessment_id) {
  auto started = std::chrono::steady_clock::now();
  if (!claim(attempt_id)) return fail("busy: submission already in progress");
  network::SUBMIT_IN_PROGRESS.exchange(true);
  std::this_thread::sleep_for(context.settle);

  auto result = submit_offline_first(*context.db, *context.keychain, attempt_id, assessment_id);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (!result) {
    base::log_line("Submit", "failed attempt_id=" + std::string(attempt_id) + " error=" + result.error());
  } else if (result->success) {
    base::log_line("Submit", "ok attempt_id=" + std::string(attempt_id) +
                                 " submission_number=" + optional_text(result->submission_number) +
                                 " attempts_left=" + optional_text(result->attempts_left) +
                                 " elapsed_ms=" + std::to_string(elapsed.count()));
  }

  std::optional<std::int64_t> receipt_number;
  bool notice = false;
  if (result && result->success) {
    Json stop = {{"attemptId", attempt_id}, {"sessionId", attempt_id}, {"timestamp", db::now_ms()}};
    if (auto queued = db_helpers::db_upsert_unique_sync_queue(*context.db, attempt_id, "stop_session", base::json::dump(stop));
        !queued)
      base::log_line("Submit", "stop_session queue failed attempt_id=" + std::string(attempt_id) + " error=" + queued.error());
    receipt_number = result->submission_number.value_or(1);
    notice = !network::get_network_state().is_online && notification::app_in_background(context.app);
  }

  release(attempt_id);
  context.spawn([db = context.db, attempt = std::string(attempt_id)] {
    auto flushed = chunk_upload::do_flush_chunk_uploads(*db, attempt, 500, true);
    network::SUBMIT_IN_PROGRESS.exchange(false);
    if (flushed)
      base::log_line("Submit", "post-submit flush uploaded " + std::to_string(*flushed) + " chunk(s) for attempt " + attempt);
    else
      base::log_line("Submit", "post-submit flush error for attempt " + attempt + ": " + flushed.error());
  });
  if (receipt_number)
    context.spawn([keychain = context.keychain, assessment = std::string(assessment_id), n = *receipt_number] {
      if (auto written = db::receipts::write_receipt(*keychain, assessment, n); !written)
        base::log_line("Submit", "Warning: could not write keychain receipt: " + written.error());
    });
  if (notice)
    context.spawn([&app = context.app] {
      notification::send(app, notification::kOfflineAnswersNotice, "assessment");
    });
  return result;
}

}  // namespace ovaro::assessment::submit
