#include "sync/worker.h"

#include <algorithm>
#include "sync/line.h"

#include "auth/refresh.h"
#include "auth/sign_in_wait.h"
#include "background/status.h"
#include "base/either_stop.h"
#include "base/log.h"
#include "db/outbox.h"
#include "db/work_written.h"
#include "http/get_json.h"
#include "network/state.h"
#include "sync/defer.h"
#include "sync/sender.h"
#include "sync/status.h"
#include "sync/submit.h"

namespace ovaro::sync {
namespace {

using namespace std::chrono_literals;

void log(std::string_view message) { base::log_line("SyncEngine", message); }

http::HeaderMap headers_or_empty(service::Services& services) {
  auto headers = auth::auth_headers_for_request(services);
  return headers ? *headers : http::HeaderMap{};
}

// Writes what became of a sent item; answers whether the service took it.
bool settle(SyncRun& run, const DueItem& item, const ItemOutcome& result, const http::HeaderMap& headers) {
  return std::visit(
      [&](const auto& value) -> bool {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, outcome::Done>) {
          status::delete_item(run.db, item.id);
          return true;
        } else if constexpr (std::is_same_v<T, outcome::SubmissionSent>) {
          status::delete_item(run.db, item.id);
          submit::on_submit_sent(run.app, run.db, item.attempt_id, item.data, value.grade_id, item.retries,
                                 item.timestamp, run.services.clock().system_ms());
          return true;
        } else if constexpr (std::is_same_v<T, outcome::Defer>) {
          status::update_status(run.db, item.id, "deferred", std::nullopt);
          return false;
        } else if constexpr (std::is_same_v<T, outcome::Refused>) {
          status::update_status(run.db, item.id, "refused", value.reason);
          log(line("Item {} ({}) refused: {}", item.id, item.queue_type, value.reason));
          return false;
        } else if constexpr (std::is_same_v<T, outcome::NeedsSignIn>) {
          status::update_status(run.db, item.id, "needs_signin", std::nullopt);
          status::block_until_sign_in(headers);
          return false;
        } else {
          if (item.retries + 1 <= 2) {
            status::update_status(run.db, item.id, "pending", value.error);
          } else {
            status::update_status(run.db, item.id, "failed", value.error);
            log(line("Item {} ({}) failed after 3 retries: {}", item.id, item.queue_type, value.error));
          }
          return false;
        }
      },
      result);
}

bool may_send() { return !network::SUBMIT_IN_PROGRESS.load() && network::QUALITY.load() == network::kOnline; }

void run_worker(std::stop_token stop, platform::App& app, service::Services& services, db::DbState& db) {
  auto client = http::Client::build(kSyncRequestTimeout);
  if (!client) client = http::Client::build(std::nullopt);
  if (!client) return;  // libcurl itself cannot start: nothing in this process could send
  SyncRun run{app, services, db, *client,
              SyncConfig{services.bases().exam, service::normalize_proctoring_url(services.bases().proctoring)}};
  prepare_queue(db);

  // Nobody signed in, nothing can be sent: the worker sleeps until a sign-in rather than on its pause.
  auth::SignInWait sign_in(services);
  base::WakeSignal written;
  const base::WakeFanout::Subscription on_work(db::work_written::fanout(), written);
  auto& clock = services.clock();
  std::uint32_t failures = 0;
  while (!stop.stop_requested()) {
    const auto pass_ended = clock.now();
    // Nothing in the outbox that can still be sent: nothing to do until something is written to it, so the
    // worker sleeps with no time set rather than looking again every 5 s.
    if (db::work_written::nothing_to_do(db, db::outbox::any_unsent) &&
        sign_in.pause(base::SteadyDuration::max(), &written, stop) == base::PauseEnd::Stopped)
      return;
    // Woken by work, the worker still keeps its pause after the last pass before it sends.
    if (sign_in.pause(pass_ended + pause_after(failures) - clock.now(), &background::status::WAKE, stop) ==
        base::PauseEnd::Stopped)
      return;
    if (!may_send()) continue;
    auto sent = process_queue(run, stop);
    if (!sent) {
      log("Queue processing error: " + sent.error());
      if (failures < UINT32_MAX) ++failures;
      continue;
    }
    failures = 0;
    if (*sent >= 1) status::emit_sync_status(app, db, services.clock().system_ms());
  }
}

}  // namespace

std::chrono::seconds pause_after(std::uint32_t failures) {
  if (failures == 0) return 5s;
  return std::min(std::chrono::seconds(5 << std::min(failures, 4u)), std::chrono::seconds(60));
}

void prepare_queue(db::DbState& db) {
  auto reset = db::outbox::release_stale_claims(db);
  if (reset && *reset > 0) log(line("Reset {} stale processing item(s) to pending on startup", *reset));
}

Result<std::uint32_t> process_queue(SyncRun& run, std::stop_token worker_stop) {
  // The pass holds its lease to the end: a sign-out stops its sending and waits for its bookkeeping, so
  // that no item is left claimed ("processing") and nothing is written after the student's rows are gone.
  auto lease = run.services.session_fence().enter();
  if (!lease) return 0u;
  const base::EitherStop pass_stop(worker_stop, lease->stop_token());
  const std::stop_token stop = pass_stop.token();
  if (status::waits_for_sign_in(run.db)) status::revive_after_sign_in(run.db, headers_or_empty(run.services));
  auto items = due_items(run.db);
  if (!items) return fail(items.error());
  if (items->empty()) return 0u;
  log(line("Processing {} pending item(s)", items->size()));

  const http::HeaderMap headers = headers_or_empty(run.services);
  http::Client client = run.client.stopping_on(stop);
  SendContext context{client, run.config, headers, run.db, run.services.keychain()};
  std::uint32_t sent = 0;
  for (const auto& item : *items) {
    if (stop.stop_requested()) break;
    if (defer::should_defer(run.db, item.queue_type, item.attempt_id, item.timestamp,
                            run.services.clock().system_ms())) {
      status::update_status(run.db, item.id, "deferred", std::nullopt);
      continue;
    }
    status::update_status(run.db, item.id, "processing", std::nullopt, run.services.clock().system_ms());
    auto outcome = run_item(context, item);
    if (stop.stop_requested() && std::holds_alternative<outcome::Failed>(outcome)) {
      // Stopped as it went (the program ends, the student signs out): back in line, no try counted.
      status::update_status(run.db, item.id, "pending", std::nullopt);
      break;
    }
    if (settle(run, item, outcome, headers)) ++sent;
    if (lease->ended()) break;
    status::emit_attempt_sync_status(run.app, run.db, item.attempt_id);
    base::pause_for(run.services.clock(), kItemSpacing, nullptr, stop);
  }
  // Recorded while the lease holds, so that a sign-out, which waits for the lease, forgets it with the rest
  // of the student's; a pass whose session has ended records nothing: its sends were the student's who left.
  if (sent >= 1 && !lease->ended()) background::status::mark_sent(run.services.clock().system_ms());
  return sent;
}

std::jthread start_sync_worker(platform::App& app, std::shared_ptr<service::Services> services,
                               std::shared_ptr<db::DbState> db) {
  return std::jthread([&app, services = std::move(services), db = std::move(db)](std::stop_token stop) {
    run_worker(stop, app, *services, *db);
  });
}

}  // namespace ovaro::sync
