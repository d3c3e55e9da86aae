#include "auth/session.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>
#include <vector>

#include "base/log.h"
#include "base/time.h"
#include "base/utf8.h"
#include "db/cache.h"
#include "db/kept/materials.h"
#include "db/user_scope.h"
#include "service/jwt.h"

namespace ovaro::auth {
namespace {

using base::json::Json;
using base::json::Ordered;

constexpr std::int64_t kExpiringSoonMs = 900'000;

// The three records whose fields may not repeat; anything else is ignored, repeats included.
enum class Record { Session, User, Tokens, Other };

// Only a record's own fields count as repeated; unknown keys are ignored however often they come.
bool is_field(Record record, std::string_view key) {
  auto among = [key](std::initializer_list<std::string_view> fields) {
    return std::find(fields.begin(), fields.end(), key) != fields.end();
  };
  switch (record) {
    case Record::Session: return among({"user", "tokens", "expires", "deviceId"});
    case Record::User: return among({"id", "email", "name", "role", "institutionId", "kycStatus"});
    case Record::Tokens: return among({"accessToken", "refreshToken"});
    case Record::Other: return false;
  }
  return false;
}

// nlohmann keeps the last of two equal keys without a word, so repeats are caught while parsing.
struct RepeatWatch {
  struct Level {
    Record record;
    std::set<std::string> seen;
    std::string last_key;
  };
  std::vector<Level> levels;
  std::optional<std::string> repeated;

  Record record_opening() const {
    if (levels.empty()) return Record::Session;
    const Level& parent = levels.back();
    if (parent.record == Record::Session && parent.last_key == "user") return Record::User;
    if (parent.record == Record::Session && parent.last_key == "tokens") return Record::Tokens;
    return Record::Other;
  }

  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: levels.push_back({record_opening(), {}, {}}); break;
      case Json::parse_event_t::array_start: levels.push_back({Record::Other, {}, {}}); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!levels.empty()) levels.pop_back();
        break;
      case Json::parse_event_t::key: {
        Level& level = levels.back();
        level.last_key = parsed.get<std::string>();
        // The aliases name the same field as their camel-case keys.
        std::string field = level.last_key == "institution_id" ? "institutionId"
                            : level.last_key == "kyc_status"   ? "kycStatus"
                                                               : level.last_key;
        if (is_field(level.record, field) && !level.seen.insert(field).second && !repeated) repeated = field;
        break;
      }
      case Json::parse_event_t::value: break;
    }
    return true;
  }
};

Result<const Json*> member(const Json& object, std::string_view key, bool required) {
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  if (required) return fail("missing field `" + std::string(key) + "`");
  return nullptr;
}

Result<std::string> required_text(const Json& object, std::string_view key) {
  auto found = member(object, key, true);
  if (!found) return fail(found.error());
  return base::json::read_text(**found);
}

// An absent key and null both read as none.
Result<std::optional<std::string>> optional_text(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  auto text = base::json::read_text(*value);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<const Json*> record(const Json& value, std::string_view name) {
  if (!value.is_object())
    return fail("invalid type: " + base::json::describe(value) + ", expected struct " + std::string(name));
  return &value;
}

Result<AuthUser> parse_user(const Json& value) {
  auto object = record(value, "AuthUser");
  if (!object) return fail(object.error());
  AuthUser user;
  for (auto [key, field] :
       {std::pair{"id", &user.id}, {"email", &user.email}, {"name", &user.name}, {"role", &user.role}}) {
    auto text = required_text(**object, key);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  const Json* institution = nullptr;
  if (auto camel = member(**object, "institutionId", false); *camel)
    institution = *camel;
  else
    institution = *member(**object, "institution_id", false);
  if (institution == nullptr) return fail("missing field `institutionId`");
  auto institution_id = base::json::read_text(*institution);
  if (!institution_id) return fail(institution_id.error());
  user.institution_id = std::move(*institution_id);

  const Json* kyc = *member(**object, "kycStatus", false);
  if (kyc == nullptr) kyc = *member(**object, "kyc_status", false);
  auto kyc_status = optional_text(kyc);
  if (!kyc_status) return fail(kyc_status.error());
  user.kyc_status = std::move(*kyc_status);
  return user;
}

Result<AuthTokens> parse_tokens(const Json& value) {
  auto object = record(value, "AuthTokens");
  if (!object) return fail(object.error());
  auto access = required_text(**object, "accessToken");
  if (!access) return fail(access.error());
  auto refresh = required_text(**object, "refreshToken");
  if (!refresh) return fail(refresh.error());
  return AuthTokens{std::move(*access), std::move(*refresh)};
}

Result<AuthSession> read_session(const Json& value) {
  auto object = record(value, "AuthSession");
  if (!object) return fail(object.error());
  auto user_value = member(**object, "user", true);
  if (!user_value) return fail(user_value.error());
  auto user = parse_user(**user_value);
  if (!user) return fail(user.error());
  auto tokens_value = member(**object, "tokens", true);
  if (!tokens_value) return fail(tokens_value.error());
  auto tokens = parse_tokens(**tokens_value);
  if (!tokens) return fail(tokens.error());
  auto expires = required_text(**object, "expires");
  if (!expires) return fail(expires.error());
  auto device = optional_text(*member(**object, "deviceId", false));
  if (!device) return fail(device.error());
  return AuthSession{std::move(*user), std::move(*tokens), std::move(*expires), std::move(*device)};
}

void log_refused(std::string_view cause) { base::log_line("Auth", "keychain read refused: " + std::string(cause)); }

// The steps of a sign-in's switch (db/user_scope.h) after which the database holds the signing-in student's
// data: the switch's commit, and the commit that brings their kept work back.
constexpr std::array<std::string_view, 2> kDataChangingCommits = {"committed user-switch tx", "committed return tx"};

// The student the database names as signed in; none when it names nobody or cannot be read.
std::optional<std::string> signed_in_by_database(db::DbState& db) {
  auto named = database_student(db);
  return named ? *named : std::nullopt;
}

// Who was signed in as a sign-in began: the fence open to a student, the session the keychain held and, when
// the keychain could not be read, the student the database named, whose data the open fence admits.
struct Before {
  bool open;
  Result<std::optional<AuthSession>> stored;
  std::optional<std::string> named;

  Before(db::DbState& db, const service::SessionFence& fence, platform::Keychain& keychain)
      : open(fence.is_open()), stored(load_session_from_keychain(keychain)) {
    if (open && !stored) named = signed_in_by_database(db);
  }
  bool signed_in(std::string_view user_id) const { return open && stored && *stored && (**stored).user.id == user_id; }
  // Nobody for sure: the fence closed, or no session stored.
  bool nobody() const { return !open || (stored && !*stored); }
  // The session stored, when it could be read.
  std::optional<AuthSession> session() const { return stored ? *stored : std::nullopt; }
  // The student signed in, when known.
  std::optional<std::string> student() const {
    if (!open) return std::nullopt;
    if (stored) return *stored ? std::optional((**stored).user.id) : std::nullopt;
    return named;
  }
};

// A sign-in whose data changed hands but that cannot finish puts the database back as the sign-in before had
// it: that student's data back, or, with nobody signed in before, the new student signed out as a sign-out
// would (their work kept for them). True once the database holds what the sign-in before may act on again; a
// student nothing could name cannot be given their data back.
bool put_back(db::DbState& db, const Before& before, std::string_view student,
              const db::kept::progress::KeepingProgress& keeping) {
  if (auto signed_in = before.student()) {
    DataChange back;
    auto switched = db::user_scope::db_switch_user_if_changed(db, *signed_in, back.watching({}), keeping);
    if (!switched) base::log_line("Auth", "Could not put the data back: " + switched.error());
    return switched || back.landed;
  }
  auto signed_out = db::user_scope::db_wipe_per_user(db, student, {}, keeping);
  if (!signed_out) base::log_line("Auth", "Could not put the data back: " + signed_out.error());
  return signed_out && before.nobody();
}

// Nobody is signed in here after a change that could not finish: the data the database still holds is set aside
// for `student` as a sign-out sets it, so that no call made now, with or without a sign-in's number, lands in the
// data of a student nobody signed in. One that cannot be set aside is logged; the fence keeps workers out of it.
void sign_out_database(db::DbState& db, std::string_view student, const db::kept::progress::KeepingProgress& keeping) {
  auto signed_out = db::user_scope::db_wipe_per_user(db, student, {}, keeping);
  if (!signed_out) base::log_line("Auth", "Could not sign the data out: " + signed_out.error());
}

// Once another student's rows are gone: their kept documents (one that cannot be removed now goes with the next
// change) and their page data go with them.
void forget_kept(db::DbState& db, const ClearPageData& clear_page_data) {
  (void)db::kept::materials::remove_kept_materials(db.data_dir());
  clear_page_data();
}

}  // namespace

Result<AuthSession> parse_session(std::string_view text) {
  if (auto bounded = base::json::check_depth(text); !bounded) return fail(bounded.error());
  RepeatWatch watch;
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), std::ref(watch));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (auto whole = base::json::check_no_nul(text); !whole) return fail(whole.error());
  if (watch.repeated) return fail("duplicate field `" + *watch.repeated + "`");
  return read_session(value);
}

Ordered to_json(const AuthSession& session) {
  Ordered user = Ordered::object();
  user["id"] = session.user.id;
  user["email"] = session.user.email;
  user["name"] = session.user.name;
  user["role"] = session.user.role;
  user["institutionId"] = session.user.institution_id;
  user["kycStatus"] = session.user.kyc_status;
  Ordered tokens = Ordered::object();
  tokens["accessToken"] = session.tokens.access_token;
  tokens["refreshToken"] = session.tokens.refresh_token;
  Ordered out = Ordered::object();
  out["user"] = std::move(user);
  out["tokens"] = std::move(tokens);
  out["expires"] = session.expires;
  out["deviceId"] = session.device_id;
  return out;
}

Result<std::optional<std::string>> database_student(db::DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto marker = db::cache::read_entry(**conn, db::user_scope::kCurrentUserKey);
  if (!marker) return fail(marker.error());
  auto signed_out = db::cache::has_entry(**conn, db::user_scope::kSignedOutKey);
  if (!signed_out) return fail(signed_out.error());
  if (!*marker || *signed_out) return std::optional<std::string>();
  return std::optional<std::string>((**marker).data);
}

bool keychain_follows_database(platform::Keychain& keychain, const std::optional<std::string>& owner,
                               const std::optional<AuthSession>& owners_session) {
  // Whether the keychain names the owner; none when it cannot be read, which is no fact about whom it names.
  auto names_owner = [&]() -> std::optional<bool> {
    auto held = load_session_from_keychain(keychain);
    if (!held) return std::nullopt;
    return (*held ? std::optional((**held).user.id) : std::nullopt) == owner;
  };
  auto named = names_owner();
  if (!named) {
    // What it holds shows at the next read; until then no token is sent for work that is not its student's.
    base::log_line("Auth", "The keychain could not be read back; it is read again before anything is sent");
    return true;
  }
  if (*named) return true;
  if (owner && owners_session && owners_session->user.id == *owner) {
    // Judged by what reads back, not by the store's answer: a store may fail after it wrote.
    auto again = store_session_in_keychain(keychain, *owners_session);
    if (names_owner() == true) {
      base::log_line("Auth", "The keychain held another sign-in than the data's student; theirs is stored again");
      return true;
    }
    base::log_line("Auth",
                   "The keychain holds another sign-in than the data's student, and theirs could not be "
                   "stored again: " +
                       (again ? std::string("it reads back otherwise") : again.error()));
  }
  if (auto deleted = delete_keychain_session(keychain); !deleted) {
    base::log_line("Auth", "The keychain still holds another sign-in than the data's student: " + deleted.error());
    return false;
  }
  base::log_line("Auth", "The keychain held another sign-in than the data's student; it was removed");
  return !owner;
}

KeychainEntry session_entry(platform::Keychain& keychain, std::string_view account) {
  return KeychainEntry{keychain, std::string(account)};
}

db::kept::files::StepHook DataChange::watching(db::kept::files::StepHook at_step) {
  return [this, at_step = std::move(at_step)](std::string_view step) {
    if (at_step) at_step(step);
    if (std::ranges::find(kDataChangingCommits, step) != kDataChangingCommits.end()) landed = true;
  };
}

Result<std::optional<AuthSession>> load_session_from_keychain(platform::Keychain& keychain) {
  auto entry = session_entry(keychain, kSessionAccount);
  auto text = entry.get();
  if (!text) {
    if (text.error().kind == platform::KeychainFailure::NotFound) return std::nullopt;
    log_refused(text.error().text);
    return fail(std::string(kKeychainUnavailable));
  }
  if (auto utf8 = base::check_utf8(*text); !utf8) {
    log_refused("stored password is not UTF-8: " + utf8.error());
    return fail(std::string(kKeychainUnavailable));
  }
  auto session = parse_session(*text);
  if (!session) {
    // A damaged item would fail every later read the same way; it is worth nothing, so it goes.
    (void)entry.remove();
    return std::nullopt;
  }
  return std::optional<AuthSession>(std::move(*session));
}

Status store_session_in_keychain(platform::Keychain& keychain, const AuthSession& session) {
  std::string text = base::json::dump(to_json(session));
  if (auto stored = session_entry(keychain, kSessionAccount).set(text); !stored)
    return fail("keychain store", stored.error().text);
  return {};
}

Status delete_keychain_session(platform::Keychain& keychain) {
  auto removed = session_entry(keychain, kSessionAccount).remove();
  if (!removed && removed.error().kind != platform::KeychainFailure::NotFound)
    return fail("keychain clear", removed.error().text);
  return {};
}

Result<std::optional<std::string>> get_session(platform::Keychain& keychain) {
  auto session = load_session_from_keychain(keychain);
  if (!session) return fail(session.error());
  const std::optional<AuthSession>& stored = *session;
  if (!stored) return std::optional<std::string>();
  return std::optional<std::string>(base::json::dump(to_json(*stored)));
}

std::optional<AuthSession> get_current_session(platform::Keychain& keychain) {
  auto session = load_session_from_keychain(keychain);
  return session ? std::move(*session) : std::nullopt;
}

Status store_session(db::DbState& db, platform::Keychain& keychain, service::SessionFence& fence,
                     std::string_view session_json, const ClearPageData& clear_page_data,
                     const db::kept::progress::KeepingProgress& keeping, const db::kept::files::StepHook& at_step) {
  auto session = parse_session(session_json);
  if (!session) return fail("invalid session JSON", session.error());
  auto changing = fence.hold_changes();
  // Whatever still works for the sign-in before (another student's, or one that ended) ends before its data
  // is wiped; the same student storing a renewed record keeps their work going.
  const Before before(db, fence, keychain);
  std::optional<service::SessionFence::Change> change;
  if (!before.signed_in(session->user.id)) change.emplace(fence.close());
  DataChange data_change;
  auto switched =
      db::user_scope::db_switch_user_if_changed(db, session->user.id, data_change.watching(at_step), keeping);
  Status stored = switched ? store_session_in_keychain(keychain, *session) : Status(fail(switched.error()));
  if (stored) {
    if (*switched) forget_kept(db, clear_page_data);
    if (change) change->finish(true);
    return {};
  }
  // Nothing of the database changed hands: the change goes unfinished and the sign-in before goes on as it was.
  if (!change || !data_change.landed) return stored;
  // The new student's data is in but their sign-in cannot finish (the keychain would not take the session, or
  // a step after the switch's commit failed): the database goes back to the sign-in before, which then goes on.
  if (put_back(db, before, session->user.id, keeping)) {
    // The keychain may hold the new student's session all the same (a store that failed after it wrote, a keyring
    // that keeps in memory what it could not write): it is made to name the student whose data is back.
    if (keychain_follows_database(keychain, before.student(), before.session())) {
      base::log_line("Auth", "Sign-in did not finish, the data is back as it was: " + stored.error());
      return stored;
    }
    // The data is back but the keychain names another student and cannot be made to name theirs: nobody is signed
    // in here, and the data is set aside for its student as their sign-out would.
    if (auto back = before.student()) sign_out_database(db, *back, keeping);
    forget_kept(db, clear_page_data);
    change->finish(false);
    base::log_line("Auth",
                   "Sign-in did not finish and the keychain could not be made to name the student whose "
                   "data is here, nobody is signed in: " +
                       stored.error());
    return stored;
  }
  // The database holds the new student's data, or nobody's, for good: the change has happened, and no call or
  // worker of the sign-in before is let in again. Nobody is signed in, since the keychain does not hold the
  // new student's session; nor does it keep the one before, which a page loaded later would take for signed
  // in over data that is no longer its student's (an item that cannot go is read again at the next start,
  // which gives its student their data back). The data is set aside for the new student as their sign-out would,
  // so that no call lands in it while nobody is signed in.
  sign_out_database(db, session->user.id, keeping);
  forget_kept(db, clear_page_data);
  if (auto deleted = delete_keychain_session(keychain); !deleted) base::log_line("Auth", deleted.error());
  change->finish(false);
  base::log_line("Auth",
                 "Sign-in did not finish and the data could not be put back, nobody is signed in: " + stored.error());
  return stored;
}

Status clear_session(db::DbState& db, platform::Keychain& keychain, service::SessionFence& fence,
                     const ClearPageData& clear_page_data, const db::kept::progress::KeepingProgress& keeping) {
  auto changing = fence.hold_changes();
  // Every command, worker, recorder and monitor acting for the student has stopped, and stored what it was
  // going to, before the wipe: nothing of theirs lands halfway into it, no request leaves under their token.
  auto change = fence.close();
  // The signed-in student owns what is kept of their unsent work when the database names nobody.
  auto signed_in = get_current_session(keychain);
  auto wiped = db::user_scope::db_wipe_per_user(db, signed_in ? std::string_view(signed_in->user.id) : "", {}, keeping);
  // A sign-out that cannot finish changed nothing: the change goes unfinished, the student stays signed in
  // under the same sign-in, and nothing of theirs is lost, in the database, the keychain or the page.
  if (!wiped) {
    base::log_line("Auth", "Sign-out did not finish, still signed in: " + wiped.error());
    return wiped;
  }
  // Once the wipe has committed the student is signed out here, whatever the keychain does next: their work is
  // set aside as kept, so going on under their sign-in would write into data that is no longer theirs.
  auto deleted = delete_keychain_session(keychain);
  change.finish(false);
  forget_kept(db, clear_page_data);
  // The item left behind signs the student in again at the next start, which brings their kept work back.
  if (!deleted) base::log_line("Auth", "Signed out, but the keychain still holds the session: " + deleted.error());
  return deleted;
}

bool session_is_expiring_soon(const AuthSession& session, std::int64_t now_unix_ms) {
  auto expires = base::parse_rfc3339(session.expires);
  if (!expires) return false;
  return now_unix_ms + kExpiringSoonMs >= *expires;
}

std::optional<std::string> kyc_status_in(std::string_view access_token) {
  auto claims = service::jwt::read_claims(access_token);
  if (!claims || !claims->is_object()) return std::nullopt;
  auto kyc = claims->find("kyc_status");
  if (kyc == claims->end() || !kyc->is_string()) return std::nullopt;
  return kyc->get<std::string>();
}

http::HeaderMap headers_for(const std::optional<AuthSession>& session) {
  http::HeaderMap headers;
  if (session) headers.emplace("Authorization", "Bearer " + session->tokens.access_token);
  return headers;
}

}  // namespace ovaro::auth
