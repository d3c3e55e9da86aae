#pragma once
// The managed values that commands receive by injection, registered once by the set-up hook before
// the first command is served and only read afterwards.
#include <memory>
#include <optional>

#include "app/saved_pieces.h"
#include "base/folder_lock.h"

namespace ovaro::db {
class DbState;
}
namespace ovaro::db::crypto {
class CryptoState;
}
namespace ovaro::assessment::timer {
class TimerState;
}
namespace ovaro::service {
class Services;
}

namespace ovaro::app {

enum class Injected { Db, Crypto, Timer, App };

class ManagedState {
 public:
  void manage(std::shared_ptr<db::crypto::CryptoState> crypto) { crypto_ = std::move(crypto); }
  void manage(std::shared_ptr<db::DbState> db) { db_ = std::move(db); }
  void manage(std::shared_ptr<assessment::timer::TimerState> timer) { timer_ = std::move(timer); }
  // Not injected by name: the handlers that talk to the service (and the workers) take it from here.
  void manage(std::shared_ptr<service::Services> services) { services_ = std::move(services); }
  // Held for as long as the state lives: no other program opens the data folder meanwhile.
  void manage(base::FolderLock folder_lock) { folder_lock_ = std::move(folder_lock); }

  db::DbState* db() const { return db_.get(); }
  // The recording pieces saved for the current sign-in, which the chunk commands note and read back.
  SavedPieces& saved_pieces() const { return *saved_pieces_; }
  // For work that outlives the command that started it.
  std::shared_ptr<db::DbState> db_handle() const { return db_; }
  db::crypto::CryptoState* crypto() const { return crypto_.get(); }
  assessment::timer::TimerState* timer() const { return timer_.get(); }
  const std::shared_ptr<service::Services>& services() const { return services_; }

  bool has(Injected what) const {
    switch (what) {
      case Injected::Db: return db_ != nullptr;
      case Injected::Crypto: return crypto_ != nullptr;
      case Injected::Timer: return timer_ != nullptr;
      case Injected::App: return true;
    }
    return false;
  }

 private:
  // First, so that it is let go only once the database handle below is closed.
  std::optional<base::FolderLock> folder_lock_;
  std::shared_ptr<db::crypto::CryptoState> crypto_;
  std::shared_ptr<db::DbState> db_;
  std::shared_ptr<assessment::timer::TimerState> timer_;
  std::shared_ptr<service::Services> services_;
  std::shared_ptr<SavedPieces> saved_pieces_ = std::make_shared<SavedPieces>();
};

}  // namespace ovaro::app
