#include "db/handle.h"

#include <chrono>
#include <system_error>

#include "base/confined.h"
#include "base/digest.h"
#include "base/log.h"
#include "db/schema.h"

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
  conn->reopen_with([path, key, steps] { return open_keyed(path, key, steps); });
  return conn;
}

// Whether the existing file opens under the key. Only "not a database" (plain SQLite, or another key)
// means the file must go; a busy, locked or unreadable file is reported and left alone.
enum class Probe { Readable, NotADatabase };

Result<Probe> probe(const fs::path& path, const Key& key) {
  auto conn = sql::Connection::open(path);
  if (!conn) return fail("probe db", conn.error());
  if (auto keyed = conn->exec(key_statement(key)); !keyed) return fail("probe db", keyed.error());
  auto stmt = conn->prepare("SELECT count(*) FROM sqlite_master");
  Result<bool> row = stmt ? stmt->step() : Result<bool>(fail(stmt.error()));
  if (row) return Probe::Readable;
  if ((conn->extended_error_code() & 0xff) == SQLITE_NOTADB) return Probe::NotADatabase;
  return fail("probe db", row.error());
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

Result<std::shared_ptr<DbState>> DbState::init(const fs::path& data_dir, const Key& key) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());
  // The student's answers and media live here: no other local user may even list them.
  fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(ec.message());
  const auto path = data_dir / kDatabaseFile;

  if (fs::exists(path, ec)) {
    auto probed = probe(path, key);
    if (!probed) return fail(probed.error());
    if (*probed == Probe::NotADatabase) {
      base::log_line("DB", "Detected unencrypted database — deleting for SQLCipher migration");
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix, ec);
    }
  }

  if (auto made = make_files_private(data_dir); !made) return fail(made.error());

  auto writer = open_keyed(path, key, kWriterSteps);
  if (!writer) return fail(writer.error());
  if (auto ok = migrate_schema(*writer); !ok) return fail(ok.error());

  auto reader = open_keyed(path, key, kReaderSteps);
  if (!reader) return fail(reader.error());

  return std::shared_ptr<DbState>(new DbState(data_dir, std::move(*writer), std::move(*reader)));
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
