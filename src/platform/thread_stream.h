#pragma once
// A capture stream whose pictures come from a body run on a thread of its own. The body waits between
// pictures with pause_until, which stop() ends at once; when the body returns (stopped, or unable to
// go on) the stream lets go of its handler.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/screen.h"

namespace ovaro::platform {

class ThreadCaptureStream final : public CaptureStream {
 public:
  using Body = std::function<void(ThreadCaptureStream& self, const FrameHandler& deliver)>;

  ThreadCaptureStream(FrameHandler handler, Body body)
      : thread_([this, handler = std::move(handler), body = std::move(body)](std::stop_token) mutable {
          body(*this, handler);
          handler = nullptr;
          body = nullptr;  // whatever it holds goes with the stream's end, not with the object
        }) {}
  ~ThreadCaptureStream() override { (void)stop(); }

  Status stop() override {
    thread_.request_stop();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    return {};
  }

  // Waits until `deadline`; false when a stop was asked for (before or during the wait).
  bool pause_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    auto token = thread_.get_stop_token();
    wake_.wait_until(lock, token, deadline, [] { return false; });
    return !token.stop_requested();
  }
  void pause_until_stopped() {
    while (pause_until(std::chrono::steady_clock::now() + std::chrono::hours(1))) {
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: it starts once the members it uses exist
};

}  // namespace ovaro::platform
