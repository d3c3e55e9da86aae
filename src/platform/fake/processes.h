#pragma once
// Process tables for tests. FakeProcesses is a list a test writes; ChildrenOnly lets a test use the real
// process facility on the processes it started itself and on nothing else.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "platform/processes.h"

namespace ovaro::platform::fake {

// Killing a listed process removes it from the list, unless the test made it refuse the signal.
class FakeProcesses : public Processes {
 public:
  std::vector<ProcessInfo> list() override {
    std::lock_guard lock(mutex_);
    ++listings_;
    return processes_;
  }
  bool kill(int pid) override {
    std::lock_guard lock(mutex_);
    if (refusing_.contains(pid) || std::erase_if(processes_, [pid](const ProcessInfo& p) { return p.pid == pid; }) == 0)
      return false;
    killed_.push_back(pid);
    return true;
  }
  std::optional<int> own_pid() override {
    std::lock_guard lock(mutex_);
    return own_;
  }

  void set(std::vector<ProcessInfo> processes, std::optional<int> own = std::nullopt) {
    std::lock_guard lock(mutex_);
    processes_ = std::move(processes);
    own_ = own;
  }
  void refuse(int pid) {
    std::lock_guard lock(mutex_);
    refusing_.insert(pid);
  }
  std::vector<int> killed() const {
    std::lock_guard lock(mutex_);
    return killed_;
  }
  int listings() const {
    std::lock_guard lock(mutex_);
    return listings_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ProcessInfo> processes_;
  std::optional<int> own_;
  std::set<int> refusing_;
  std::vector<int> killed_;
  int listings_ = 0;
};

// The real facility seen through a window: only `allowed` are listed, only they can be signalled, and
// `own` stands for the program's own process.
class ChildrenOnly : public Processes {
 public:
  ChildrenOnly(std::shared_ptr<Processes> real, std::set<int> allowed, std::optional<int> own = std::nullopt)
      : real_(std::move(real)), allowed_(std::move(allowed)), own_(own) {}

  std::vector<ProcessInfo> list() override {
    auto all = real_->list();
    std::erase_if(all, [this](const ProcessInfo& p) { return !allowed_.contains(p.pid); });
    return all;
  }
  bool kill(int pid) override { return allowed_.contains(pid) && real_->kill(pid); }
  std::optional<int> own_pid() override { return own_; }

 private:
  std::shared_ptr<Processes> real_;
  std::set<int> allowed_;
  std::optional<int> own_;
};

}  // namespace ovaro::platform::fake
