#include "background/status.h"

#include <limits>
#include <mutex>
#include <string>

#include "auth/session.h"
#include "background/tray.h"
#include "base/file.h"
#include "base/local_store.h"
#include "base/log.h"
#include "db/chunk_uploads.h"
#include "db/kept/work.h"
#include "db/outbox.h"
#include "db/user_scope.h"
#include "db/work_written.h"

namespace ovaro::background::status {

base::PoisonMutex<std::optional<Stored>> STORE;
std::atomic<std::int64_t> LAST_SENT_AT{0};
base::WakeSignal WAKE;

namespace {

Stored load() {
  auto dir = base::local_store::data_dir();
  if (!dir) return {};
  auto bytes = base::read_file(*dir / kStoreFile);
  return bytes ? parse_stored(*bytes) : Stored{};
}

// Written whole through a temporary file and a rename, so a crash leaves the old record or the new one.
void save(const Stored& record) {
  if (auto dir = base::local_store::data_dir())
    base::local_store::write_file_atomically(*dir / kStoreFile, stored_text(record));
}

// What the tray and the pages were told last, none before the first telling. A process has one tray and
// one window, told by the watcher and by a sign-out alike, so this is kept beside the record.
struct Told {
  std::mutex mutex;
  std::optional<BackgroundStatus> status;
};
Told TOLD;

// Changes the record under STORE (loading it first when still empty) and writes the file; a poisoned
// STORE changes nothing.
template <class Change>
void update_stored(Change change) {
  auto held = STORE.lock();
  if (!held) return;
  auto& slot = **held;
  if (!slot) slot = load();
  change(*slot);
  save(*slot);
}

}  // namespace

base::json::Ordered to_json(const BackgroundStatus& status) {
  base::json::Ordered out{{"running", status.running},
                          {"waiting", status.waiting},
                          {"lastSentAt", status.last_sent_at},
                          {"failed", status.failed}};
  if (status.kept.total() > 0)
    out["kept"] = base::json::Ordered{{"no_room", status.kept.no_room},
                                      {"unreadable", status.kept.unreadable},
                                      {"not_returned", status.kept.not_returned}};
  return out;
}

void init() {
  Stored record = load();
  if (record.last_sent_at) LAST_SENT_AT.store(*record.last_sent_at);
  if (auto held = STORE.lock()) **held = record;
}

BackgroundStatus current(db::DbState& db) {
  BackgroundStatus status;
  // Counted as the pages' header reads them (get_sync_status), before the reader is held here.
  std::uint64_t failed = 0;
  if (auto counted = db::outbox::counts(db, std::nullopt)) failed = counted->failed;
  constexpr auto clamp = [](std::uint64_t n) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
  };
  if (auto conn = db.reader()) {
    // The signed-in student is told of their own files kept aside, never of another student's work.
    auto signed_in = db::user_scope::student_signed_in(**conn);
    if (signed_in && *signed_in)
      status.kept = db::kept::unsent_work::kept_aside(**conn).value_or(db::kept::unsent_work::KeptAside{});
    else
      status.set_aside = db::kept::work::any(**conn);
    status.waiting = clamp(std::uint64_t{db::outbox::unsent(**conn)} + db::chunk_uploads::waiting_to_upload(**conn));
    // The pieces that ran out of tries wait as the failed items do, for the same retry.
    failed += db::chunk_uploads::given_up(**conn);
  }
  status.failed = clamp(failed);
  if (auto last = LAST_SENT_AT.load(); last > 0) status.last_sent_at = last;
  return status;
}

void mark_sent(std::int64_t now_ms) {
  LAST_SENT_AT.store(now_ms);
  // The watcher tells the time of the last send; with nothing left waiting it sleeps until work is written.
  db::work_written::fanout().notify();
  update_stored([now_ms](Stored& record) { record.last_sent_at = now_ms; });
}

BackgroundStatus tell(platform::App& app, db::DbState& db, bool always) {
  std::lock_guard hold(TOLD.mutex);
  auto now = current(db);
  if (!always && TOLD.status == now) return now;
  tray::refresh(app, {.waiting = now.waiting, .failed = now.failed, .kept = now.kept, .set_aside = now.set_aside});
  app.emit(kStatusEvent, to_json(now));
  TOLD.status = now;
  return now;
}

void forget_student(platform::App& app, db::DbState& db) {
  LAST_SENT_AT.store(0);
  update_stored([](Stored& record) { record.last_sent_at.reset(); });
  tell(app, db, /*always=*/true);
}

void send_everything_now(db::DbState& db) {
  db::outbox::retry_all_failed(db);
  db::chunk_uploads::retry_given_up(db);
  WAKE.notify_waiters();
}

void register_start_at_login_once(platform::App& app, platform::Keychain& keychain) {
  if (auto held = STORE.lock()) {
    const std::optional<Stored>& stored = **held;
    if (stored && stored->start_at_login_set) return;
  }
  // Only whether a session is stored matters; an expired one counts.
  auto session = auth::load_session_from_keychain(keychain);
  if (!session || !*session) return;
  if (auto enabled = app.login_item().enable(); !enabled)
    base::log_line("Background", "start at sign-in not registered: " + enabled.error());
  update_stored([](Stored& record) { record.start_at_login_set = true; });
}

}  // namespace ovaro::background::status
