#pragma once
// The one fence between one student's sign-in and the next. Everything that acts for a student holds a
// lease on the sign-in it acts for, for as long as it reads, sends and stores: every command (the pages' and
// ovaro-headless's), every worker's pass or round, every recorder and monitor. A change of student (a
// sign-out, another student's sign-in over the data) closes the fence: no lease is given while it runs, the
// stop tokens of the leases in hand are requested (requests in flight end, pauses end) and the change goes on
// only once every lease is released. What it keeps and wipes is therefore fixed after the last write made
// before it, and nothing is written halfway into it.
//
// Each sign-in has a number. A change that finishes begins the next number; one that fails keeps the number,
// so that the student still signed in goes on as before (the pages' queues, the recorders, the monitors). An
// expired session ends its number at once. A command made under a number that has ended is refused before it
// runs ("that sign-in has ended"); a command that arrives while a change runs waits for its end (off the
// window's thread: see `try_admit`), then is let in or refused by the same rule.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/pause.h"
#include "base/result.h"

namespace ovaro::service {

class SessionFence {
 public:
  static constexpr std::string_view kEnded = "that sign-in has ended";

  class Lease {
   public:
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease(Lease&& other) noexcept : fence_(other.fence_), stop_(std::move(other.stop_)), sign_in_(other.sign_in_) {
      other.fence_ = nullptr;
    }
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    // Requested when the sign-in ends: requests and pauses made for it take this token.
    std::stop_token stop_token() const { return stop_; }
    // The sign-in ended: what was fetched under it is no longer stored, shown or announced.
    bool ended() const { return stop_.stop_requested(); }
    // Another lease on the same sign-in, for work this one starts that outlives it (a monitor's threads).
    // Always given: the change that ends the sign-in waits for both.
    Lease extend() const;
    // The number of the sign-in this lease was given for.
    std::uint64_t sign_in() const { return sign_in_; }

   private:
    friend class SessionFence;
    Lease(SessionFence* fence, std::stop_token stop, std::uint64_t sign_in)
        : fence_(fence), stop_(std::move(stop)), sign_in_(sign_in) {}
    SessionFence* fence_;
    std::stop_token stop_;
    std::uint64_t sign_in_;
  };

  // A change of student under way; made by `close`. `finish` ends the sign-in and begins the next; a change
  // let go without it changed nothing: the same sign-in goes on, its fence as open as before the close.
  class Change {
   public:
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    Change(Change&& other) noexcept : fence_(other.fence_) { other.fence_ = nullptr; }
    Change& operator=(Change&&) = delete;
    ~Change();

    // The change is done: the next sign-in begins, open to workers when a student's session is stored.
    void finish(bool session_open);

   private:
    friend class SessionFence;
    explicit Change(SessionFence* fence) : fence_(fence) {}
    SessionFence* fence_;
  };

  // A worker's lease: only while a student's session is open and no change runs.
  std::optional<Lease> enter();
  // A command's lease on the sign-in `made_under` names (the current one when none is named), whether or
  // not a student's session is open: waits while a change runs; refused with kEnded once that sign-in ended.
  Result<Lease> admit(std::optional<std::uint64_t> made_under);
  // As `admit`, but never waits: none while a change runs, for the caller to wait elsewhere.
  std::optional<Result<Lease>> try_admit(std::optional<std::uint64_t> made_under);

  // Begins a change of student: no lease from now on, the leases in hand told to stop, and returns once
  // every one is released. Never call it holding a lease.
  [[nodiscard]] Change close();
  // The service ended the session (its renewal was refused): the sign-in ends now, without waiting for the
  // leases in hand, which are told to stop; workers get none until the next sign-in. May be called holding
  // a lease.
  void expire();

  // The number of the current sign-in.
  std::uint64_t current() const;
  // A student's session is open: workers may act for it.
  bool is_open() const;
  // A change of student is under way.
  bool changing() const;

  // Wakes `signal` (notify: one made while its worker is busy ends its next pause) whenever a change leaves a
  // sign-in open, so that a worker with nothing to do while nobody is signed in can sleep with no time set.
  void wake_at_sign_in(base::WakeSignal& signal);
  void stop_waking(base::WakeSignal& signal);

  // Held for a whole sign-in or sign-out, so that one change of student is finished before the next begins.
  [[nodiscard]] std::unique_lock<std::mutex> hold_changes() { return std::unique_lock(changes_); }

 private:
  Lease lease_locked();
  void release();
  // Ends the change; a failed one leaves the fence as open as before it, unless the session expired meanwhile.
  void end_change(std::optional<bool> finished_open);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::condition_variable changed_;
  std::uint64_t current_ = 1;
  bool open_ = true;  // a program that starts signed in works for that student; a sign-out closes it
  bool changing_ = false;
  bool open_before_change_ = false;
  std::size_t leases_ = 0;
  std::stop_source stop_;
  std::vector<base::WakeSignal*> woken_at_sign_in_;
  std::mutex changes_;
};

}  // namespace ovaro::service
