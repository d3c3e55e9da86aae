#pragma once
// The background status: how much still waits to be sent and when something was last sent, shown in
// the tray, in the event "background-status" and by get_background_status; the wake-up that cuts the
// senders' pauses short; and the one-time registration of the program at login. The record
// "background.json" keeps the time of the last send and whether the registration was attempted.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "base/locks.h"
#include "base/pause.h"
#include "db/handle.h"
#include "db/kept/unsent_work.h"
#include "platform/keychain.h"
#include "platform/shell.h"
#include "service/services.h"

namespace ovaro::background::status {

inline constexpr std::string_view kStoreFile = "background.json";
inline constexpr std::string_view kStatusEvent = "background-status";
inline constexpr auto kWatchInterval = std::chrono::seconds(5);

struct BackgroundStatus {
  bool running = true;
  std::uint32_t waiting = 0;
  std::optional<std::int64_t> last_sent_at;
  // The failed among `waiting`: queue items and recording pieces that ran out of tries, which wait for the
  // send-everything-now action. For the tray, which words its line as the pages' header does, also the
  // signed-in student's files still kept aside by why they stay, and, while nobody is signed in, whether a
  // student's work is kept here.
  std::uint32_t failed = 0;
  db::kept::unsent_work::KeptAside kept = {};
  bool set_aside = false;
  bool operator==(const BackgroundStatus&) const = default;
};
// {"running","waiting","lastSentAt","failed"} in that order, then "kept" {"no_room","unreadable","not_returned"}
// when the signed-in student has files kept aside.
base::json::Ordered to_json(const BackgroundStatus& status);

struct Stored {
  std::optional<std::int64_t> last_sent_at;
  bool start_at_login_set = false;
  bool operator==(const Stored&) const = default;
};
// Strict: anything but an object with a boolean "startAtLoginSet", an integer or null "lastSentAt" (or
// none) and no key given twice reads as the default record as a whole.
Stored parse_stored(std::string_view text);
// Compact, "lastSentAt" then "startAtLoginSet".
std::string stored_text(const Stored& record);

// The record in memory, empty until first loaded; every write of the file is made while it is held.
extern base::PoisonMutex<std::optional<Stored>> STORE;
// Unix milliseconds of the last recorded send; 0 for none.
extern std::atomic<std::int64_t> LAST_SENT_AT;
// The wake-up of the senders and of the watcher: reaches the ones waiting at that moment, and only them.
extern base::WakeSignal WAKE;

// Loads "background.json" into STORE and LAST_SENT_AT.
void init();

// What waits: queue items not refused, chunks not uploaded whose file is not gone; the failed items and
// pieces among them, and whether work is set aside for a student. Never fails.
BackgroundStatus current(db::DbState& db);
// The first column of a counting statement's one row; 0 on any failure.
std::uint32_t count(db::sql::Connection& conn, std::string_view sql);

// Something was sent at `now_ms`: remembered and written to the record.
void mark_sent(std::int64_t now_ms);

// Counts what waits and tells the tray and the pages when that differs from what they were told last, or
// `always`; answers the count. The count and the telling are made under one lock, so that a count made before
// a sign-out's wipe is never told after what waits since. The watcher tells on each look, and so does every
// read of the pages (get_background_status): the tray shows what the header reads as it reads it, and the
// header reads again when the event tells it of a count the watcher found first.
BackgroundStatus tell(platform::App& app, db::DbState& db, bool always = false);

// The student's session ended and their rows are gone (a sign-out, or another student's sign-in over it):
// the last send, which was theirs, is forgotten, and the tray and the pages are told at once what waits
// now, without waiting for the watcher's next look.
void forget_student(platform::App& app, db::DbState& db);

// "Sync now": failed queue items back to pending, chunks that failed 5 tries or more (but whose file is
// not gone) retryable again, then the wake-up.
void send_everything_now(db::DbState& db);

// Registers the program at login once, the first time a sign-in session is stored; the attempt is
// recorded whether it worked or not, so a registration the user later switches off stays off.
void register_start_at_login_once(platform::App& app, platform::Keychain& keychain);

struct WatchSources {
  std::shared_ptr<db::DbState> db;  // the managed handle
  std::shared_ptr<service::Services> services;
};

// The watcher: a pass at once, then one 5 s after each pass or when woken; the tray and the pages hear
// of the status on the first pass and whenever it changed. While nobody is signed in nothing it counts
// changes (a sign-out tells what is left at once), so it sleeps until the next sign-in; with nothing waiting,
// failed or kept, until work is written, a send is recorded or a student signs in. Runs until its thread is
// asked to stop.
std::jthread start_watch(platform::App& app, WatchSources sources);

}  // namespace ovaro::background::status
