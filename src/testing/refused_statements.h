#pragma once
// Statements the database refuses as it refuses one whose read the disk refused, at the connection, so that no page
// cache hides the fault: while a RefusedStatements lives, the statements prepared, stepped or run as a batch on the
// thread that made it are counted, and one of them fails (db/sqlite.h, set_statement_fault). Statements on other
// threads pass.
#include <string>
#include <string_view>
#include <thread>

#include "db/sqlite.h"

namespace ovaro::testing {

class RefusedStatements {
 public:
  // Which statement fails: the `nth` from now on (0: none, only counting), or the first after that whose text
  // holds `text`.
  explicit RefusedStatements(int nth = 0, std::string text = {}) : nth_(nth), text_(std::move(text)) {
    current() = this;
    db::sql::set_statement_fault(&RefusedStatements::ask);
  }
  RefusedStatements(const RefusedStatements&) = delete;
  RefusedStatements& operator=(const RefusedStatements&) = delete;
  ~RefusedStatements() {
    db::sql::set_statement_fault(nullptr);
    current() = nullptr;
  }

  // How many statements were counted, and whether the one chosen failed.
  int count() const { return count_; }
  bool refused() const { return refused_; }
  // From now on no statement fails; they are still counted.
  void pass_all() { nth_ = 0; }

 private:
  static RefusedStatements*& current() {
    static RefusedStatements* armed = nullptr;
    return armed;
  }
  static bool ask(std::string_view sql) {
    RefusedStatements* armed = current();
    if (armed == nullptr || std::this_thread::get_id() != armed->thread_) return false;
    ++armed->count_;
    if (armed->refused_ || armed->nth_ == 0 || armed->count_ < armed->nth_) return false;
    if (!armed->text_.empty() && sql.find(armed->text_) == std::string_view::npos) return false;
    armed->refused_ = true;
    return true;
  }

  int nth_;
  std::string text_;
  std::thread::id thread_ = std::this_thread::get_id();
  int count_ = 0;
  bool refused_ = false;
};

}  // namespace ovaro::testing
