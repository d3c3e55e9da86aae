#include "db/handle.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "base/confined.h"
#include "base/digest.h"
#include "base/log.h"
#include "db/kept/removal.h"
#include "db/schema.h"
#include "db/unopened_db.h"
#include "db/work_written.h"

namespace ovaro::db {
namespace {

namespace fs = std::filesystem;

// The steps' names in the errors of opening one of the handle's connections.
struct Steps {
  std::string_view open, key, pragmas;
};
constexpr Steps kWriterSteps{"open db", "pragma key", "pragma"};
constexpr Steps kReaderSteps{"open read conn", "pragma key (read)", "pragma (read)"};

Result<sql::Connection> open_keyed(const fs::path& path, const Key& key, const Steps& steps) {
  auto conn = sql::Connection::open(path);
  if (!conn) return fail(steps.open, conn.error());
  if (auto keyed = conn->exec(key_statement(key)); !keyed) return fail(steps.key, keyed.error());
  if (auto ok = conn->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !ok)
    return fail(steps.pragmas, ok.error());
  work_written::watch(*conn);
  conn->reopen_with([path, key, steps] { return open_keyed(path, key, steps); });
  return conn;
}

// What one probe of the existing file under the key found: it opens, it is "not a database" under the key (an
// unencrypted file, another key, damaged pages, or a page the disk did not give whole), or the probe failed.
struct Probed {
  enum class Answer { Readable, NotADatabase, Failed };
  Answer answer = Answer::Failed;
  std::string error;
  bool busy = false;  // another connection holds the file: trying again would only wait as long again
};

Probed probe(const fs::path& path, const Key& key) {
  auto conn = sql::Connection::open(path);
  using enum Probed::Answer;
  if (!conn) return {Failed, "probe db: " + conn.error(), false};
  if (auto keyed = conn->exec(key_statement(key)); !keyed) return {Failed, "probe db: " + keyed.error(), false};
  auto stmt = conn->prepare("SELECT count(*) FROM sqlite_master");
  Result<bool> row = stmt ? stmt->step() : Result<bool>(fail(stmt.error()));
  if (row) return {Readable, {}, false};
  const int code = conn->extended_error_code() & 0xff;
  const std::string error = "probe db: " + row.error();
  if (code == SQLITE_NOTADB) return {NotADatabase, error, false};
  return {Failed, error, code == SQLITE_BUSY || code == SQLITE_LOCKED};
}

// The pauses between the tries of a probe that failed: a disk that refused a read for a moment answers the
// next one.
constexpr std::chrono::milliseconds kPausesBetweenProbes[] = {
    std::chrono::milliseconds(10), std::chrono::milliseconds(50), std::chrono::milliseconds(250)};

enum class Found { Readable, Plain, NotADatabase };

// What the existing file is, tried again after each failure. Only a plain header read whole proves a file of
// an earlier release; only "not a database" at every try lets it be set aside, and only where `unopened` says
// so; any other failure at the last try is the answer.
Result<Found> examine(const fs::path& path, const Key& key, Unopened unopened) {
  bool always_not_a_database = true;
  std::string last;
  for (std::size_t tried = 0;; ++tried) {
    auto probed = probe(path, key);
    if (probed.answer == Probed::Answer::Readable) return Found::Readable;
    // Read only where no connection of this process has the file open (the probe's is closed): closing the
    // descriptor read would end their locks on it.
    if (probed.answer == Probed::Answer::NotADatabase && unopened == Unopened::SetAside &&
        unopened_db::has_plain_header(path))
      return Found::Plain;
    if (probed.answer == Probed::Answer::Failed) always_not_a_database = false;
    last = probed.error;
    if (probed.busy) return fail(last);
    if (tried == std::size(kPausesBetweenProbes)) break;
    std::this_thread::sleep_for(kPausesBetweenProbes[tried]);
  }
  if (!always_not_a_database || unopened == Unopened::Report) return fail(last);
  return Found::NotADatabase;
}

// An existing file that does not open under the key, as `unopened` says; answers where it was set aside.
Result<std::optional<fs::path>> settle_existing(const fs::path& data_dir, const Key& key, Unopened unopened) {
  const auto path = data_dir / kDatabaseFile;
  if (unopened == Unopened::SetAside) {
    // One that a stop cut short, not told yet.
    auto finished = unopened_db::finish_set_aside(data_dir, kDatabaseFile);
    if (!finished || *finished) return finished;
  }
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  auto found = examine(path, key, unopened);
  if (!found) return fail(found.error());
  if (*found == Found::Readable) return std::nullopt;
  if (*found == Found::Plain) {
    base::log_line("DB", "Detected unencrypted database — deleting for SQLCipher migration");
    kept::removal::Pass replaced("replace an unencrypted database", "DB");
    for (const char* suffix : {"", "-wal", "-shm"}) (void)replaced.remove(path.string() + suffix);
    return std::nullopt;
  }
  auto aside = unopened_db::set_aside(data_dir, kDatabaseFile);
  if (!aside) return fail(aside.error());
  base::log_line(
      "DB", "The database does not open under its key; set aside in " + aside->string() + ", and a new one is made");
  return *aside;
}

// The database file is made (empty) before SQLite opens it, so that it is private whatever the umask;
// SQLite gives the -wal and -shm files it makes the database file's mode. Files left by an earlier
// version are made private as they are. Another handle of this process may have the files open: none of
// them is opened here, since a close would end that handle's locks on the file.
Status make_files_private(const fs::path& data_dir) {
  using base::confined::Missing;
  auto folder = base::confined::Folder::open_root(data_dir, Missing::Fail, base::ErrorText::Plain);
  if (!folder) return fail(folder.error());
  const std::string db = kDatabaseFile;
  if (auto made = folder->keep_private(db, Missing::Make, base::ErrorText::Plain); !made) return made;
  for (const char* suffix : {"-wal", "-shm"}) {
    if (auto made = folder->keep_private(db + suffix, Missing::Fail, base::ErrorText::Plain); !made) return made;
  }
  return {};
}

}  // namespace

std::string key_statement(const Key& key) {
  return "PRAGMA key = \"x'" + base::to_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) +
         "'\";";
}

DbState::DbState(fs::path data_dir, sql::Connection writer, sql::Connection reader)
    : data_dir_(std::move(data_dir)), conn_(std::move(writer)), read_conn_(std::move(reader)) {}

Result<std::shared_ptr<DbState>> DbState::init(const fs::path& data_dir, const Key& key, Unopened unopened) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());
  // The student's answers and media live here: no other local user may even list them.
  fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(ec.message());
  const auto path = data_dir / kDatabaseFile;

  auto set_aside = settle_existing(data_dir, key, unopened);
  if (!set_aside) return fail(set_aside.error());

  if (auto made = make_files_private(data_dir); !made) return fail(made.error());

  auto writer = open_keyed(path, key, kWriterSteps);
  if (!writer) return fail(writer.error());
  if (auto ok = migrate_schema(*writer); !ok) return fail(ok.error());

  auto reader = open_keyed(path, key, kReaderSteps);
  if (!reader) return fail(reader.error());

  auto db = std::shared_ptr<DbState>(new DbState(data_dir, std::move(*writer), std::move(*reader)));
  db->set_aside_ = std::move(*set_aside);
  return db;
}

Result<ConnectionGuard> DbState::writer() { return usable(conn_); }
Result<ConnectionGuard> DbState::reader() { return usable(read_conn_); }

Result<ConnectionGuard> DbState::usable(base::PoisonMutex<sql::Connection>& slot) {
  auto guard = slot.lock();
  if (!guard) return guard;
  // A connection a read broke is opened again before anyone uses it: closing drops the engine's failed
  // state and what the connection had cached; the file on the disk is as the last commit left it. One that
  // cannot be opened again stays broken, and the next use tries again.
  if (auto mended = (*guard)->mend_for_new_use(); !mended) return fail(mended.error());
  return guard;
}

std::int64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace ovaro::db
