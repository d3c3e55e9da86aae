#pragma once
// Which sign-in the pages' calls act for. Every sign-out and every sign-in begins a new sign-in generation;
// a page's call names the generation it was made under, and one made under a generation that has ended is
// refused before it runs ("that sign-in has ended"). A reply the page receives after a sign-out, or a save
// the old page started, so never lands in the next student's data. The refusal reads one number under a
// short lock: it never waits behind a sign-out's work.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace ovaro::app {

class SignInGate {
 public:
  static constexpr std::string_view kEnded = "that sign-in has ended";

  // Counts its call as running under its generation until it is destroyed.
  class Pass {
   public:
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass(Pass&& other) noexcept : gate_(other.gate_), generation_(other.generation_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    ~Pass();

   private:
    friend class SignInGate;
    Pass(SignInGate* gate, std::optional<std::uint64_t> generation) : gate_(gate), generation_(generation) {}
    SignInGate* gate_;
    std::optional<std::uint64_t> generation_;  // none: a call that named no sign-in, which nothing waits for
  };

  std::uint64_t current() const;
  // A pass for a call made under `made_under`, refused once that sign-in has ended. A call that names none
  // (a caller without pages) always passes.
  Result<Pass> admit(std::optional<std::uint64_t> made_under);
  // Ends the current generation and begins the next, which it answers.
  std::uint64_t advance();
  // Returns once no call admitted under a generation before `generation` is still running.
  void wait_for_calls_before(std::uint64_t generation);

 private:
  void finished(std::uint64_t generation);

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::uint64_t current_ = 1;
  std::map<std::uint64_t, std::size_t> running_;  // calls running, by the generation they were made under
};

}  // namespace ovaro::app
