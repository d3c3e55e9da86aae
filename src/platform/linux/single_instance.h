#pragma once
// One running instance per user: the first launch holds a lock file and listens on a Unix socket in
// the runtime directory; a later launch sends its arguments and working directory there and ends.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace ovaro::platform::linux_ {

class SingleInstance {
 public:
  using OnSecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The primary instance (listening, `on_second` runs on its listener thread for every later launch),
  // or none when another instance took the hand-over: the caller then ends with status 0.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& runtime_dir,
                                                         const std::string& identifier,
                                                         const std::vector<std::string>& args,
                                                         const std::string& cwd, OnSecondLaunch on_second);
  ~SingleInstance();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, OnSecondLaunch on_second);
  void listen_loop();

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  OnSecondLaunch on_second_;
  std::atomic<bool> stopping_{false};
  std::thread listener_;
};

}  // namespace ovaro::platform::linux_
