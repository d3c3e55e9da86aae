#pragma once
// A thin layer over the SQLCipher C interface: connections, prepared statements with positional
// parameters, multi-statement batches and transactions. Errors are the engine's own texts.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/result.h"

namespace ovaro::db::sql {

// Whether a connection met an error after which it cannot be trusted, and that error's text. A read the
// disk refused leaves the encrypted engine's page decoder failed for good: every later statement on that
// connection fails, most as "out of memory", until the connection is closed. So is one that met damaged
// pages or ran out of memory. The statements of the connection refuse to run once it is broken, with the
// text of the error that broke it, and its holder opens a new one before the next use.
struct Breakage {
  bool broken = false;
  std::string text;
  // It broke inside a transaction, which the engine then rolled back on its own: until the caller rolls
  // back too, a statement run on a new connection would be written outside the transaction it counts on.
  bool transaction_lost = false;
};

// For tests alone: asked, with its text, before each statement is prepared, stepped or run as a batch; where it
// answers true, the statement fails as one whose read the disk refused ("disk I/O error"), and the connection is
// broken as such a read breaks it. No cache lies between it and the statement. Never set in the product.
using StatementFault = bool (*)(std::string_view sql);
void set_statement_fault(StatementFault fault);

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db, Breakage* breakage) : stmt_(stmt), db_(db), breakage_(breakage) {}
  // A statement of the connection's cache: going, it is reset and handed back instead of finalized.
  Statement(sqlite3_stmt* stmt, sqlite3* db, Breakage* breakage, bool* lent)
      : stmt_(stmt), db_(db), breakage_(breakage), lent_(lent) {}
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)),
        db_(other.db_),
        breakage_(other.breakage_),
        lent_(std::exchange(other.lent_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as ?1, ?2, ... in the text.
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Status bind(int index, double value);
  Status bind(int index, std::nullptr_t);
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  template <class... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status;
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // True while a row is available; false once the statement is done.
  Result<bool> step();
  // Runs to completion, ignoring any rows.
  Status run();
  Status reset();

  bool is_null(int column) const;
  std::optional<std::string> text(int column) const;  // none for NULL or a non-text value
  // The same without a copy; valid until the next step, reset or the statement's end.
  std::optional<std::string_view> text_view(int column) const;
  std::int64_t int64(int column) const;
  std::optional<std::int64_t> opt_int64(int column) const;
  double real(int column) const;
  int column_type(int column) const;
  int column_count() const { return sqlite3_column_count(stmt_); }

 private:
  friend class Connection;
  void give_back();
  std::unexpected<std::string> engine_error(bool in_transaction) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  Breakage* breakage_ = nullptr;
  bool* lent_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        breakage_(std::move(other.breakage_)),
        cache_(std::move(other.cache_)),
        opener_(std::move(other.opener_)),
        settings_(std::move(other.settings_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Read-write, created when missing, URI names, no engine mutex (callers serialise), extended result
  // codes, 5000 ms busy timeout.
  static Result<Connection> open(const std::filesystem::path& path);

  // A multi-statement batch, stopping at the first statement that fails.
  Status exec(std::string_view sql);
  // Ends the open transaction, broken or not: a rollback only lets go, and the locks it frees may be
  // awaited by another connection. Also the end of a transaction the engine rolled back on its own.
  void roll_back();
  Result<Statement> prepare(std::string_view sql);
  // The statement of this text kept prepared from one call to the next, for the statements run again and
  // again (preparing costs about as much as running a small write). The Statement must not outlive the
  // connection. While one use of a text is under way a second gets a statement of its own.
  Result<Statement> cached(std::string_view sql);

  // Binds and runs one statement (kept prepared); answers the number of rows it changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = cached(sql);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(args...); !bound) return fail(bound.error());
    if (auto done = stmt->run(); !done) return fail(done.error());
    return changes();
  }

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  std::string error_text() const;
  int extended_error_code() const;
  bool in_transaction() const;
  // Set once a statement or batch failed with an error that leaves the connection unusable (see Breakage).
  bool broken() const { return breakage_->broken; }
  // How a broken connection is opened again: the next statement prepared or batch run on it once the
  // transaction it broke in is rolled back and no kept statement is in use opens a new one in its place
  // (until then they are refused with the error that broke it). Without an opener it stays broken.
  void reopen_with(std::function<Result<Connection>()> opener) { opener_ = std::move(opener); }
  // For a new use of the connection: a broken one is opened again whatever transaction it broke in.
  Status mend_for_new_use();
  // Runs "PRAGMA <name>=<value>" and remembers it: a connection opened again in this one's place runs it too,
  // so that a reopen never falls back to the opener's defaults in the middle of a use that asked otherwise.
  Status keep_setting(std::string_view name, std::string_view value);
  sqlite3* raw() const { return db_; }

 private:
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Node-based, so that a lent statement's flag keeps its address while other texts come and go.
  using Cache = std::unordered_map<std::string, Kept, TextHash, std::equal_to<>>;

  explicit Connection(sqlite3* db) : db_(db) {}
  Result<Statement> prepare_with(std::string_view sql, unsigned flags);
  // Opens a broken connection again where it may, before running `sql`; fails with the error that broke
  // it where it may not.
  Status mend(std::string_view sql);
  void finalize_cache();

  sqlite3* db_ = nullptr;
  // On the heap, so that the statements' pointer to it outlives a move of the connection.
  std::unique_ptr<Breakage> breakage_ = std::make_unique<Breakage>();
  Cache cache_;
  std::function<Result<Connection>()> opener_;
  // The settings asked for since the opening, by name, each as the statement that sets it.
  std::map<std::string, std::string, std::less<>> settings_;
};

// While it lives, every commit on the connection is written through to the disk (synchronous FULL) rather than
// left to the next checkpoint (the connections' everyday NORMAL): for a commit the student is told of, and one
// after which a copy it replaces is removed. Made outside any transaction. It holds for the connection opened again
// in this one's place after a read broke it, too.
class DurableCommits {
 public:
  static Result<DurableCommits> on(Connection& conn);
  DurableCommits(DurableCommits&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  DurableCommits(const DurableCommits&) = delete;
  DurableCommits& operator=(const DurableCommits&) = delete;
  DurableCommits& operator=(DurableCommits&&) = delete;
  ~DurableCommits();

 private:
  explicit DurableCommits(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// Rolls back unless committed. BEGIN DEFERRED, as the engine's default.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Status commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace ovaro::db::sql
