/*
 * Runs SQL through the SQLite C interface and decides when a connection has to be replaced. A
 * Connection owns the handle, a cache of prepared statements and one Breakage record, and the
 * Statements it gives out point at that record. A failure that ruins the connection is written
 * there once, after which steps are refused with its text. The next exec, prepare or cached call
 * goes through mend, which opens a new handle if no transaction or lent statement depends on the
 * old one. DurableCommits and Transaction are scope guards built on these calls.
 */
#include "db/sqlite.h"

#include <algorithm>
#include <optional>

namespace ovaro::db::sql {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// More distinct texts than the code runs again and again; beyond it the cache starts over.
constexpr std::size_t kCachedStatements = 64;

std::unexpected<std::string> engine_error(sqlite3* db) { return fail(db ? sqlite3_errmsg(db) : "out of memory"); }

// The errors after which the connection's pages cannot be trusted: a page the disk did not give (the
// engine decodes the buffer all the same, and its decoder stays failed), damaged pages, no memory left.
bool breaks_connection(int code) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_SHORT_READ is 522, and 522
  // & 0xff gives 10, SQLITE_IOERR. The two read errors are compared in full, so that other I/O
  // errors, such as a failed write, do not count as breaking; for the other three, any extended
  // variant does.
  const int primary = code & 0xff;
  return code == SQLITE_IOERR_READ || code == SQLITE_IOERR_SHORT_READ || primary == SQLITE_NOMEM ||
         primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The error a call on `db` answered with `code`; a connection broken by it, or before it, answers with
// the text of the error that broke it (the later ones say "out of memory" for a read that failed).
std::unexpected<std::string> noted_error(Breakage& breakage, sqlite3* db, int code, bool in_transaction) {
  // Only the first breaking error is recorded; later ones change neither the text nor
  // transaction_lost. The caller must sample `in_transaction` before the failing call, because the
  // engine may roll back during it and then report no transaction.
  if (!breakage.broken && breaks_connection(code)) {
    breakage.broken = true;
    breakage.text = sqlite3_errmsg(db);
    breakage.transaction_lost = in_transaction;
  }
  if (breakage.broken) return fail(breakage.text);
  return engine_error(db);
}

std::unexpected<std::string> refused(const Breakage& breakage) { return fail(breakage.text); }

// The tests' fault (set_statement_fault), or none.
StatementFault statement_fault = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Whether the statement about to run fails by the tests' fault: then the connection is broken as a refused read
// breaks it, and the failure answered.
std::optional<std::unexpected<std::string>> injected_fault(Breakage& breakage, std::string_view sql,
                                                           bool in_transaction) {
  if (statement_fault == nullptr || !statement_fault(sql)) return std::nullopt;
  breakage = Breakage{true, "disk I/O error", in_transaction};
  return fail(breakage.text);
}

}  // namespace

void set_statement_fault(StatementFault fault) { statement_fault = fault; }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // What this object holds goes back first; overwriting the pointers would leak a statement of
    // its own, or leave a kept one marked as lent for good.
    give_back();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
    breakage_ = other.breakage_;
    lent_ = std::exchange(other.lent_, nullptr);
  }
  return *this;
}

Statement::~Statement() { give_back(); }

// A statement of its own is finalized, which does nothing for the null left by a move. A kept one
// stays prepared, and stmt_ still points at it afterwards, so the caller must overwrite or destroy
// this object at once.
void Statement::give_back() {
  if (!lent_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Reset ends the statement's read of the database, so that a kept statement holds no snapshot.
  sqlite3_reset(stmt_);
  // A reset keeps the bound values. Without this, a later use that binds fewer parameters would
  // run with the previous user's values instead of NULL.
  sqlite3_clear_bindings(stmt_);
  *lent_ = false;
  lent_ = nullptr;
}

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes the engine copy the text, so the caller's buffer may go before the
  // step. A view whose data pointer is null binds NULL, not an empty text.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return engine_error(sqlite3_get_autocommit(db_) == 0);
  return {};
}

Status Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return engine_error(sqlite3_get_autocommit(db_) == 0);
  return {};
}

Status Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return engine_error(sqlite3_get_autocommit(db_) == 0);
  return {};
}

Status Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return engine_error(sqlite3_get_autocommit(db_) == 0);
  return {};
}

std::unexpected<std::string> Statement::engine_error(bool in_transaction) const {
  return noted_error(*breakage_, db_, sqlite3_extended_errcode(db_), in_transaction);
}

Result<bool> Statement::step() {
  if (breakage_->broken) return refused(*breakage_);
  // Sampled before the step, since a failing step can end the transaction and the answer would
  // then be lost.
  const bool in_transaction = sqlite3_get_autocommit(db_) == 0;
  if (auto injected = injected_fault(*breakage_, sqlite3_sql(stmt_), in_transaction)) return *injected;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return engine_error(in_transaction);
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

Status Statement::reset() {
  // The engine's reset repeats the error of a step that failed, so after such a step this answers
  // that error and leaves the bindings in place.
  if (sqlite3_reset(stmt_) != SQLITE_OK) return engine_error(sqlite3_get_autocommit(db_) == 0);
  sqlite3_clear_bindings(stmt_);
  return {};
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::optional<std::string> Statement::text(int column) const {
  // The type is checked before the value is fetched, because fetching as text would convert a
  // number in place; the integer 5 answers none, not "5".
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The length comes from the engine, asked after the text is fetched, so a text with a zero byte
  // inside is kept whole.
  return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string_view> Statement::text_view(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

// Needed because int64 alone gives 0 for NULL, which cannot be told from a stored 0. Values of
// other types are still converted by the engine.
std::optional<std::int64_t> Statement::opt_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    finalize_cache();
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    // This destroys the old Breakage, which Statements of the replaced connection point at, so
    // none of them may still be held here.
    breakage_ = std::move(other.breakage_);
    cache_ = std::move(other.cache_);
    opener_ = std::move(other.opener_);
    settings_ = std::move(other.settings_);
  }
  return *this;
}

Connection::~Connection() {
  finalize_cache();
  sqlite3_close_v2(db_);
}

void Connection::finalize_cache() {
  for (auto& [sql, kept] : cache_) sqlite3_finalize(kept.stmt);
  cache_.clear();
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The text is copied before the close because it belongs to the handle. The handle can be null
    // when there was no memory for it, and after most failures it is not null and still has to be
    // closed.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(text);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return Connection(db);
}

// Does nothing on a working connection. On a broken one it either puts a new handle in place or
// fails, and callers must then not run `sql`.
Status Connection::mend(std::string_view sql) {
  if (!breakage_->broken) return {};
  // Only this exact text counts as the caller letting go of the lost transaction; roll_back clears
  // the flag that would refuse the reopening below.
  if (sql == "ROLLBACK") roll_back();
  // Closing would end a statement the caller is still stepping.
  const bool lent = std::ranges::any_of(cache_, [](const auto& entry) { return entry.second.lent; });
  if (!opener_ || breakage_->transaction_lost || in_transaction() || lent) return refused(*breakage_);
  // The new connection is opened and given its settings before the old one is touched, so a
  // failure here leaves the broken one in place and a later call tries again.
  auto fresh = opener_();
  if (!fresh) return fail(fresh.error());
  for (const auto& [name, statement] : settings_)
    if (auto applied = fresh->exec(statement); !applied) return fail(applied.error());
  finalize_cache();
  // A statement prepared outside the cache and still held keeps the old connection open until it goes.
  sqlite3_close_v2(db_);
  // Taking the handle out leaves `fresh` nothing to close when it goes. The opener, the settings
  // and the Breakage object stay this connection's own.
  db_ = std::exchange(fresh->db_, nullptr);
  *breakage_ = Breakage{};
  return {};
}

Status Connection::mend_for_new_use() {
  // Rolling back first clears transaction_lost, which mend would refuse on. A lent statement or a
  // lacking opener still makes it fail.
  if (broken()) roll_back();
  return mend({});
}

Status Connection::keep_setting(std::string_view name, std::string_view value) {
  // Remembered whatever the answer: a connection opened again applies what was asked for.
  settings_.insert_or_assign(std::string(name), "PRAGMA " + std::string(name) + "=" + std::string(value));
  return exec(settings_.find(name)->second);
}

Status Connection::exec(std::string_view sql) {
  if (auto mended = mend(sql); !mended) return mended;
  const bool was_in_transaction = in_transaction();
  if (auto injected = injected_fault(*breakage_, sql, was_in_transaction)) return *injected;
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    // A breaking error must be recorded, so that the next use reopens the connection; any other
    // leaves it usable and only its message is answered.
    if (const int code = sqlite3_extended_errcode(db_); breaks_connection(code))
      return noted_error(*breakage_, db_, code, was_in_transaction);
    return fail(error);
  }
  return {};
}

void Connection::roll_back() {
  breakage_->transaction_lost = false;
  // Goes straight to the engine, since exec would first try to mend a broken connection. The check
  // skips a transaction the engine has already ended, for which ROLLBACK would be an error. The
  // connection stays marked broken.
  if (in_transaction()) (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<Statement> Connection::prepare(std::string_view sql) { return prepare_with(sql, 0); }

Result<Statement> Connection::prepare_with(std::string_view sql, unsigned flags) {
  if (auto mended = mend(sql); !mended) return fail(mended.error());
  const bool was_in_transaction = in_transaction();
  if (auto injected = injected_fault(*breakage_, sql, was_in_transaction)) return *injected;
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in `sql` is compiled, as the null last argument drops the rest;
  // batches belong in exec.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr) != SQLITE_OK)
    return noted_error(*breakage_, db_, sqlite3_extended_errcode(db_), was_in_transaction);
  return Statement(stmt, db_, breakage_.get());
}

Result<Statement> Connection::cached(std::string_view sql) {
  // Must come before the lookup: a reopening empties the cache and would leave `it` dangling.
  if (auto mended = mend(sql); !mended) return fail(mended.error());
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    // With 64 texts kept and one of them lent, 63 are finalized and the new text makes two. Lent
    // entries must stay, because their Statement still uses both the prepared statement and the
    // flag.
    if (cache_.size() >= kCachedStatements)
      std::erase_if(cache_, [](const auto& entry) {
        if (entry.second.lent) return false;
        sqlite3_finalize(entry.second.stmt);
        return true;
      });
    auto prepared = prepare_with(sql, SQLITE_PREPARE_PERSISTENT);
    if (!prepared) return prepared;
    // Ownership passes to the cache; otherwise `prepared` would finalize the statement on return
    // while the cache still pointed at it.
    sqlite3_stmt* stmt = std::exchange(prepared->stmt_, nullptr);
    it = cache_.emplace(std::string(sql), Kept{stmt, false}).first;
  }
  if (it->second.lent) return prepare(sql);
  it->second.lent = true;
  return Statement(it->second.stmt, db_, breakage_.get(), &it->second.lent);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE; other statements, such as BEGIN or a
// SELECT, leave the earlier count standing.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::string Connection::error_text() const { return sqlite3_errmsg(db_); }
int Connection::extended_error_code() const { return sqlite3_extended_errcode(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Result<DurableCommits> DurableCommits::on(Connection& conn) {
  if (auto ok = conn.keep_setting("synchronous", "FULL"); !ok) return fail(ok.error());
  return DurableCommits(&conn);
}

DurableCommits::~DurableCommits() {
  // Sets NORMAL whatever was in force before, and replaces the remembered FULL, so a later
  // reopening applies NORMAL too.
  if (conn_) (void)conn_->keep_setting("synchronous", "NORMAL");
}

Result<Transaction> Transaction::begin(Connection& conn) {
  if (auto ok = conn.execute("BEGIN"); !ok) return fail(ok.error());
  return Transaction(&conn);
}

Transaction::~Transaction() {
  // Works on a broken connection as well, and clearing transaction_lost there is what lets a
  // following statement reopen it.
  if (conn_) conn_->roll_back();
}

Status Transaction::commit() {
  auto ok = conn_->execute("COMMIT");
  if (!ok) return fail(ok.error());
  // Cleared only after COMMIT succeeds, so a failed one, for instance on a busy database, is still
  // rolled back by the destructor. After success commit must not be called again, as conn_ is
  // null.
  conn_ = nullptr;
  return {};
}

}  // namespace ovaro::db::sql
