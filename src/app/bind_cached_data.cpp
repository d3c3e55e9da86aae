/*
 * Gives the pages their commands on locally stored data, where each handler picks its named
 * arguments out of the call and passes them on to a storage module. Everything is bound through
 * bind_db, so a body returns the module's plain result and answer alone decides its JSON form. The
 * two data cache commands go through refuse_core_key first, and a refused key never reaches the
 * cache functions. Most bodies work on the managed handle itself, while the kept materials take
 * only its data directory.
 */
#include "app/bind_cached_data.h"

#include "app/answer.h"
#include "app/params.h"
#include "db/assessments.h"
#include "db/baseline.h"
#include "db/cache.h"
#include "db/kept/materials.h"
#include "db/permissions.h"

namespace ovaro::app {
namespace {

using base::json::Ordered;

// Binds a command whose body takes the managed handle and the call's arguments.
template <class Body>
void bind_db(Dispatcher& dispatcher, std::string_view name, Body body) {
  // The body is copied into the handler, so nothing refers to bind_db's parameter once it has
  // returned. The body's return type picks the overload of answer: a successful Status becomes
  // null, an empty optional becomes null, and a text becomes a JSON string.
  dispatcher.bind(name,
                  [body](const Invocation& call) -> Result<Ordered> { return answer(body(call.db(), call.args)); });
}

// The keys the core keeps for itself are not the pages' to read or write.
std::optional<std::unexpected<std::string>> refuse_core_key(std::string_view command, const Args& args) {
  if (!db::cache::is_core_key(args.text("cacheKey"))) return std::nullopt;
  // An empty return means "go on", so callers return early only when a value is present. The
  // command's name is repeated in the rejection text and has to match the name the handler is
  // bound under.
  return invalid_args("cacheKey", command, "the key is kept by the core");
}

}  // namespace

void bind_cached_data(Dispatcher& dispatcher) {
  namespace assessments = db::assessments;
  namespace cache = db::cache;
  namespace permissions = db::permissions;
  namespace baseline = db::baseline;
  using db::DbState;

  bind_db(dispatcher, "get_local_assessment", [](DbState& db, const Args& args) {
    return assessments::get_local_assessment(db, args.text("assessmentId"));
  });
  bind_db(dispatcher, "get_local_assessments",
          [](DbState& db, const Args&) { return assessments::get_local_assessments(db); });

  bind_db(dispatcher, "get_cached_data", [](DbState& db, const Args& args) -> Result<std::optional<std::string>> {
    // The error inside is a std::unexpected, which converts to this body's Result as well as to
    // the Status of save_cached_data, so one check serves both.
    if (auto refused = refuse_core_key("get_cached_data", args)) return *refused;
    auto entry = cache::db_get_cache(db, args.text("cacheKey"));
    if (!entry) return fail(entry.error());
    // Two layers are told apart here: a failed read has already left as an error, and a key with
    // no entry is a success that reaches the page as null.
    if (!*entry) return std::nullopt;
    return std::move((*entry)->data);
  });
  bind_db(dispatcher, "save_cached_data", [](DbState& db, const Args& args) -> Status {
    if (auto refused = refuse_core_key("save_cached_data", args)) return *refused;
    return cache::db_save_cache(db, args.text("cacheKey"), args.text("data"));
  });

  namespace kept = db::kept::materials;
  bind_db(dispatcher, "keep_material", [](DbState& db, const Args& args) {
    return kept::keep_material(db.data_dir(), args.text("materialId"), args.text("version"), args.text("dataBase64"));
  });
  bind_db(dispatcher, "get_kept_material", [](DbState& db, const Args& args) -> Result<std::optional<Ordered>> {
    auto found = kept::get_kept_material(db.data_dir(), args.text("materialId"));
    if (!found) return fail(found.error());
    if (!*found) return std::nullopt;
    // Built as a JSON value, so the page receives an object, unlike get_cached_data, whose stored
    // text arrives as a JSON string.
    Ordered record = Ordered::object();
    record["version"] = std::move((*found)->version);
    record["dataBase64"] = std::move((*found)->data_base64);
    return record;
  });

  bind_db(dispatcher, "get_permission_state",
          [](DbState& db, const Args& args) { return permissions::get_permission_state(db, args.text("attemptId")); });
  bind_db(dispatcher, "has_permission_state",
          [](DbState& db, const Args& args) { return permissions::has_permission_state(db, args.text("attemptId")); });
  bind_db(dispatcher, "save_permission_state", [](DbState& db, const Args& args) {
    return permissions::save_permission_state(db, args.text("attemptId"), args.text("stateJson"));
  });
  bind_db(dispatcher, "update_permission_state", [](DbState& db, const Args& args) {
    return permissions::update_permission_state(db, args.text("attemptId"), args.text("updates"));
  });
  bind_db(dispatcher, "clear_permission_state", [](DbState& db, const Args& args) {
    return permissions::clear_permission_state(db, args.text("attemptId"));
  });
  bind_db(dispatcher, "get_all_permission_states",
          [](DbState& db, const Args&) { return permissions::get_all_permission_states(db); });
  bind_db(dispatcher, "clear_all_permission_states",
          [](DbState& db, const Args&) { return permissions::clear_all_permission_states(db); });
  bind_db(dispatcher, "cleanup_completed_assessment_permissions", [](DbState& db, const Args& args) {
    // The ids name the attempts to keep: a call with ["B"] drops the state of attempt A.
    return permissions::cleanup_completed_assessment_permissions(db, args.texts("activeAttemptIds"));
  });

  bind_db(dispatcher, "save_baseline_photo", [](DbState& db, const Args& args) {
    return baseline::save_baseline_photo(db, args.text("attemptId"), args.text("photoBase64"),
                                         args.text("calibrationJson"));
  });
  bind_db(dispatcher, "get_baseline_calibration",
          [](DbState& db, const Args& args) { return baseline::get_baseline_calibration(db, args.text("attemptId")); });
}

}  // namespace ovaro::app
