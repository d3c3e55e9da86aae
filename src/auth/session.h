#pragma once
// The signed-in session: one JSON text in the keychain item "auth_session" of the service
// "ovaro-student", handed over by the pages after their own sign-in and read anew by every user. There
// is no other copy, neither a file nor a cache in memory.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "db/kept/progress.h"
#include "http/client.h"
#include "platform/keychain.h"
#include "service/session_fence.h"

namespace ovaro::auth {

inline constexpr std::string_view kSessionAccount = "auth_session";
inline constexpr std::string_view kMachineIdAccount = "machine_id";
inline constexpr std::string_view kKeychainUnavailable = "keychain_unavailable";

struct AuthUser {
  std::string id;  // also the stamp of whose data the database holds
  std::string email;
  std::string name;
  std::string role;
  std::string institution_id;
  std::optional<std::string> kyc_status;
};

struct AuthTokens {
  std::string access_token;
  std::string refresh_token;
};

struct AuthSession {
  AuthUser user;
  AuthTokens tokens;
  std::string expires;  // RFC 3339, not checked when stored
  std::optional<std::string> device_id;
};

// Reading rules: one object, keys in any order, unknown keys ignored at every level; "institution_id"
// and "kyc_status" stand for their camel-case keys; a missing or mistyped field, or a field given twice
// (a key with its alias included), rejects the record with the reader's description.
Result<AuthSession> parse_session(std::string_view text);
// Writing rules: compact, the declared key order at every level, absent values as null.
base::json::Ordered to_json(const AuthSession& session);

// The item of `account` in the service "ovaro-student". Opening one cannot fail here: the keychain is
// addressed by service and account on every call.
struct KeychainEntry {
  platform::Keychain& keychain;
  std::string account;

  platform::KeychainResult<std::string> get() const { return keychain.get(platform::kKeychainService, account); }
  platform::KeychainResult<void> set(std::string_view secret) const {
    return keychain.set(platform::kKeychainService, account, secret);
  }
  platform::KeychainResult<void> remove() const { return keychain.remove(platform::kKeychainService, account); }
};
KeychainEntry session_entry(platform::Keychain& keychain, std::string_view account);

// None when nothing is stored; an item that does not parse is deleted and reads as none. Any other
// keychain failure logs "[Auth] keychain read refused: <cause>" and fails with "keychain_unavailable".
Result<std::optional<AuthSession>> load_session_from_keychain(platform::Keychain& keychain);
// Errors: "serialize session JSON: <cause>", "keychain store: <cause>".
Status store_session_in_keychain(platform::Keychain& keychain, const AuthSession& session);
// A missing item is no error; otherwise "keychain clear: <cause>".
Status delete_keychain_session(platform::Keychain& keychain);

// The student whose data the database holds and who is signed in: the owner of every row of work in it. None
// when the database names nobody or names a student signed out; an error when it cannot be read.
Result<std::optional<std::string>> database_student(db::DbState& db);

// Makes the keychain name `owner` (the database's student) or nobody, after a store that may have left
// another student's session in it: the item is read back; one that names another student is replaced by
// `owners_session` when the program still has it, and removed otherwise or when that fails too. True when the
// keychain names `owner` (nobody, when `owner` is none) or cannot be read back (no fact: every sender reads it
// again and checks it against the database); each step it took is logged.
bool keychain_follows_database(platform::Keychain& keychain, const std::optional<std::string>& owner,
                               const std::optional<AuthSession>& owners_session);

// Whether a switch of the database's student (db/user_scope.h) committed, whatever failed after it: once it has,
// the database holds the new student's data, so a change of student has happened.
struct DataChange {
  bool landed = false;
  // A hook for the switch that tells `at_step` each step and watches for the commits that hand the data over.
  // `this` must outlive the switch.
  db::kept::files::StepHook watching(db::kept::files::StepHook at_step);
};

// The command get_session: the stored session's JSON text, none when nobody is signed in.
Result<std::optional<std::string>> get_session(platform::Keychain& keychain);
// Any failure reads as nobody signed in.
std::optional<AuthSession> get_current_session(platform::Keychain& keychain);

// What goes with the previous student's rows and files besides them: what the pages keep in the web view,
// and what the tray and the pages show of the student's unsent work.
using ClearPageData = std::function<void()>;

// The command store_session: parses ("invalid session JSON: <cause>"), and unless the same student is
// signed in already, closes the session fence (a change of student, see service/session_fence.h), switches
// the database to this user (another account's data is wiped, its page data cleared), stores the re-written
// record and finishes the change: the next sign-in begins. An error before the database holds the new
// student's data changes nothing and ends no sign-in. Once it holds it (the switch committed), an error after
// (the keychain refusing the session, a later step of the switch) puts the database back as the sign-in before
// had it (that student's data back, the student named by the keychain or, when it cannot be read, by the
// database; with nobody signed in before, the new student's work kept for them as a sign-out keeps it) before
// it answers, and the keychain is made to follow the database (keychain_follows_database: a failed store may
// have written the new student's session all the same); then the sign-in before goes on. Where the keychain
// cannot be made to name that student, nobody is signed in: the data is set aside for them as their sign-out
// would, and the next sign-in begins, closed to workers. When the data cannot be put back, the change has
// happened all the same: the data is set aside for the new student as their sign-out would, the next sign-in
// begins, closed to workers, nobody signed in, the page data cleared and the session before removed from the
// keychain, and the error is answered; the fence never admits the sign-in before over data that is no longer its
// student's.
// `keeping` is told how far the keeping of the other account's unsent work has gone; `at_step` each step of the
// switch (db/user_scope.h).
Status store_session(db::DbState& db, platform::Keychain& keychain, service::SessionFence& fence,
                     std::string_view session_json, const ClearPageData& clear_page_data,
                     const db::kept::progress::KeepingProgress& keeping = {},
                     const db::kept::files::StepHook& at_step = {});
// The command clear_session: closes the session fence (waiting for everything acting for the student to
// stop), wipes the per-user data, deletes the item, finishes the change (the next sign-in begins, closed to
// workers until a student signs in), then removes the kept documents and clears the page data. A wipe that
// fails (its error, nothing changed) ends nothing: the item and the page data stay and the same sign-in goes
// on, so the student is still signed in and may try again. An item that cannot be deleted after the wipe
// ("keychain clear: <cause>") is answered once the sign-out has happened all the same (the next sign-in
// begun, the page data cleared): only the keychain still holds the session, which signs the student in
// again at the next start. So that error, and only it, means signed out.
// `keeping` is told how far the keeping of the student's unsent work has gone.
Status clear_session(db::DbState& db, platform::Keychain& keychain, service::SessionFence& fence,
                     const ClearPageData& clear_page_data, const db::kept::progress::KeepingProgress& keeping = {});

// True when `now_unix_ms` plus 900 s is at or after `expires`; false when `expires` is not RFC 3339.
bool session_is_expiring_soon(const AuthSession& session, std::int64_t now_unix_ms);
// The claim "kyc_status" of the token's payload (not verified), when it is a JSON string.
std::optional<std::string> kyc_status_in(std::string_view access_token);
// {"Authorization": "Bearer <access token>"} with a session, empty without.
http::HeaderMap headers_for(const std::optional<AuthSession>& session);

}  // namespace ovaro::auth
