#pragma once
// One running instance per user: the first launch holds a lock file and listens on a Unix socket in
// the runtime directory; a later launch sends its arguments and working directory there and ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/result.h"

namespace ovaro::platform::linux_ {

class SingleInstance {
 public:
  using OnSecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // How long a connection may take to send its one line before it is dropped. Connections are served
  // side by side, so a slow one delays no other.
  static constexpr std::chrono::milliseconds kClientDeadline{2000};

  // The primary instance (listening, `on_second` runs on its listener thread for every later launch
  // that hands over), or none when another instance took the hand-over: the caller then ends with
  // status 0.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& runtime_dir,
                                                         const std::string& identifier,
                                                         const std::vector<std::string>& args, const std::string& cwd,
                                                         OnSecondLaunch on_second,
                                                         std::chrono::milliseconds client_deadline = kClientDeadline);
  ~SingleInstance();

 private:
  SingleInstance(base::UniqueFd lock, base::UniqueFd listener, base::UniqueFd wake, std::filesystem::path socket_path,
                 OnSecondLaunch on_second, std::chrono::milliseconds client_deadline);
  void listen_loop();
  void deliver(std::string_view line);

  base::UniqueFd lock_;
  base::UniqueFd listen_;
  base::UniqueFd wake_;  // readable once the destructor asks the listener to end
  std::filesystem::path socket_path_;
  OnSecondLaunch on_second_;
  std::chrono::milliseconds client_deadline_;
  std::thread listener_;
};

}  // namespace ovaro::platform::linux_
