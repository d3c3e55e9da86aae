#pragma once
// The fence between one student's session and the next. Whatever acts for the signed-in student (a worker's
// pass or round, a command that asks the service) holds a lease on the session for as long as it sends and
// stores; a sign-out, and another student's sign-in, closes the fence: the leases' stop tokens are requested
// (requests in flight end, pauses end), no new lease is given, and the close returns only once every lease
// is released. The wipe that follows therefore comes after every store made under the ended session, and
// nothing fetched under it reaches the next student; no request leaves under its token after the close.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>

namespace ovaro::service {

class SessionFence {
 public:
  class Lease {
   public:
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease(Lease&& other) noexcept : fence_(other.fence_), stop_(std::move(other.stop_)) { other.fence_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    // Requested when the session ends: requests and pauses made for it take this token.
    std::stop_token stop_token() const { return stop_; }
    // The session ended: what was fetched under it is no longer stored, shown or announced.
    bool ended() const { return stop_.stop_requested(); }

   private:
    friend class SessionFence;
    Lease(SessionFence* fence, std::stop_token stop) : fence_(fence), stop_(std::move(stop)) {}
    SessionFence* fence_;
    std::stop_token stop_;
  };

  // A lease on the open session; none while the fence is closed (after a sign-out, until the next sign-in).
  std::optional<Lease> enter();
  // Ends the open session and waits until every lease on it is released. Never call it holding a lease.
  void close();
  // Opens a new session: a student was stored, or a change of student that closed the fence could not
  // finish and the student it ended stays signed in (the leases given from now on take a new stop token).
  // Nothing when one is open.
  void open();
  bool is_open() const;

  // Held for a whole sign-in or sign-out, so that one change of student is finished before the next begins.
  [[nodiscard]] std::unique_lock<std::mutex> hold_changes() { return std::unique_lock(changes_); }

 private:
  void release();

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = true;  // a program that starts signed in works for that student; a sign-out closes it
  std::size_t leases_ = 0;
  std::stop_source stop_;
  std::mutex changes_;
};

}  // namespace ovaro::service
