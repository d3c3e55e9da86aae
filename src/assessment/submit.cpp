// The submission command: the per-attempt guard, the submission flag and the follow-up tasks.
#include "assessment/submit.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/log.h"
#include "db/receipts.h"
#include "network/state.h"
#include "notification/notification.h"

namespace ovaro::assessment::submit {
namespace {

// Attempts whose submission is under way.
std::mutex SUBMIT_LOCKS_MUTEX;
std::vector<std::string> SUBMIT_LOCKS;

// The per-attempt guard, given back on every way out of the command, an exception's included.
class AttemptClaim {
 public:
  explicit AttemptClaim(std::string_view attempt_id) : attempt_id_(attempt_id) {
    std::lock_guard hold(SUBMIT_LOCKS_MUTEX);
    if (std::find(SUBMIT_LOCKS.begin(), SUBMIT_LOCKS.end(), attempt_id) != SUBMIT_LOCKS.end()) return;
    SUBMIT_LOCKS.emplace_back(attempt_id);
    held_ = true;
  }
  AttemptClaim(const AttemptClaim&) = delete;
  AttemptClaim& operator=(const AttemptClaim&) = delete;
  ~AttemptClaim() { release(); }

  bool held() const { return held_; }
  void release() {
    if (!std::exchange(held_, false)) return;
    std::lock_guard hold(SUBMIT_LOCKS_MUTEX);
    std::erase(SUBMIT_LOCKS, attempt_id_);
  }

 private:
  std::string attempt_id_;
  bool held_ = false;
};

// The submission flag, up from the claim until the post-submit flush ends. The flush task owns it; a
// flush task that never runs, or fails half-way, lowers it when it is dropped, so that the workers
// cannot stay paused for the life of the process.
class RaisedFlag {
 public:
  RaisedFlag() { network::SUBMIT_IN_PROGRESS.exchange(true); }
  RaisedFlag(const RaisedFlag&) = delete;
  RaisedFlag& operator=(const RaisedFlag&) = delete;
  ~RaisedFlag() { lower(); }

  // Once only: a later submission may have raised the flag again since.
  void lower() {
    if (raised_.exchange(false)) network::SUBMIT_IN_PROGRESS.exchange(false);
  }

 private:
  std::atomic<bool> raised_{true};
};

// The command's closing steps, run when it leaves by any path: the guard is given back, then the
// post-submit flush starts, then the receipt and the notice when the submission was committed.
class FollowUps {
 public:
  FollowUps(const SubmitContext& context, AttemptClaim& claim, std::string_view attempt_id,
            std::string_view assessment_id)
      : context_(context), claim_(claim), attempt_id_(attempt_id), assessment_id_(assessment_id) {}
  FollowUps(const FollowUps&) = delete;
  FollowUps& operator=(const FollowUps&) = delete;
  ~FollowUps() {
    claim_.release();
    start([db = context_.db, flush = context_.flush_chunks, attempt = attempt_id_, flag = std::move(flag_)] {
      auto flushed = flush ? flush(*db, attempt) : Result<std::uint32_t>(0);
      flag->lower();
      if (flushed)
        base::log_line("Submit",
                       "post-submit flush uploaded " + std::to_string(*flushed) + " chunk(s) for attempt " + attempt);
      else
        base::log_line("Submit", "post-submit flush error for attempt " + attempt + ": " + flushed.error());
    });
    if (receipt_number)
      start([keychain = context_.keychain, assessment = assessment_id_, n = *receipt_number] {
        if (auto written = db::receipts::write_receipt(*keychain, assessment, n); !written)
          base::log_line("Submit", "Warning: could not write keychain receipt: " + written.error());
      });
    if (notice)
      start([&app = context_.app] { notification::send(app, notification::kOfflineAnswersNotice, "assessment"); });
  }

  std::optional<std::int64_t> receipt_number;
  bool notice = false;

 private:
  // A task that cannot be handed over is dropped, and with it whatever it owns.
  void start(std::function<void()> task) noexcept {
    try {
      context_.spawn(std::move(task));
    } catch (const std::exception& e) {
      base::log_line("Submit", std::string("follow-up task not started: ") + e.what());
    } catch (...) {
      base::log_line("Submit", "follow-up task not started");
    }
  }

  const SubmitContext& context_;
  AttemptClaim& claim_;
  std::string attempt_id_;
  std::string assessment_id_;
  std::shared_ptr<RaisedFlag> flag_ = std::make_shared<RaisedFlag>();
};

std::string optional_text(const std::optional<std::int64_t>& n) {
  return n ? "Some(" + std::to_string(*n) + ")" : "None";
}

}  // namespace

Result<SubmitResult> submit_assessment(const SubmitContext& context, std::string_view attempt_id,
                                       std::string_view assessment_id) {
  auto started = std::chrono::steady_clock::now();
  AttemptClaim claim(attempt_id);
  if (!claim.held()) return fail("busy: submission already in progress");
  FollowUps follow_ups(context, claim, attempt_id, assessment_id);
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

  if (result && result->success) {
    follow_ups.receipt_number = result->submission_number.value_or(1);
    follow_ups.notice = !network::get_network_state().is_online && notification::app_in_background(context.app);
  }
  return result;
}

}  // namespace ovaro::assessment::submit
