#pragma once
// The screen-capture double: synthetic desktop pictures from a thread of its own, displays and
// monitors as a test sets them up, and counts of what was asked of it.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/screen.h"
#include "platform/thread_stream.h"

namespace ovaro::platform::fake {

// A desktop-like RGBA picture (a light background, rows of "text", a window) in which a box moves and
// a corner changes with `index`, so that an encoder sees the kind of change a screen shows.
std::vector<std::uint8_t> desktop_picture(std::uint32_t width, std::uint32_t height, std::uint64_t index);

class FakeScreenCapture : public ScreenCapture {
 public:
  struct Options {
    std::vector<Display> displays{{0, 1440, 900}};
    std::uint32_t main_display = 0;
    // Time between pictures of a stream.
    std::chrono::milliseconds frame_interval{5};
    // Pictures a stream delivers; none means without end.
    std::optional<std::uint64_t> frame_limit;
    // After the last picture: end the stream for good (its handler is let go) or stay quiet.
    bool end_after_limit = true;
    // Size of picture n, for streams whose pictures change size; none means the requested size.
    std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint64_t n)> size_at;
    // Padding bytes at the end of every row.
    std::size_t row_padding = 4;
    // Every picture all zero (a screen that shows nothing, or capture without access).
    bool blank = false;
    // Pictures repeat after this many and are made once for all streams of this double, so that
    // making them costs no time beside what a benchmark measures; none makes every picture afresh.
    std::optional<std::uint64_t> picture_cycle;
    // Failures to answer instead of results.
    std::optional<std::string> displays_error;
    std::optional<std::string> start_error;
    // Monitors for screenshots: (monitor, whether it calls itself primary; none: the probe fails).
    std::vector<std::pair<Monitor, std::optional<bool>>> monitors{{{0, "fake-0"}, true}};
    std::optional<std::string> monitors_error;
    std::uint32_t image_width = 1440, image_height = 900;
  };

  FakeScreenCapture() : FakeScreenCapture(Options{}) {}
  explicit FakeScreenCapture(Options options) : options_(std::move(options)) {}

  Result<std::vector<Display>> displays() override;
  Result<std::uint32_t> main_display_id() override { return options_.main_display; }
  Result<std::unique_ptr<CaptureStream>> start_stream(const Display& display, std::uint32_t width, std::uint32_t height,
                                                      FrameHandler handler) override;
  Result<std::vector<Monitor>> monitors() override;
  Result<bool> is_primary(const Monitor& monitor) override;
  Result<RgbaImage> capture_image(const Monitor& monitor) override;
  // Succeeds where capture_image would, without making a picture.
  Status probe_capture(const Monitor& monitor) override;

  // What the streams were asked for and did.
  struct StreamRecord {
    Display display;
    std::uint32_t width = 0, height = 0;
  };
  std::vector<StreamRecord> streams() const;
  std::uint64_t pictures_delivered() const { return delivered_.load(); }
  int streams_running() const { return running_.load(); }
  std::optional<std::uint32_t> captured_monitor() const;
  int probes() const { return probes_.load(); }

 private:
  void deliver_pictures(ThreadCaptureStream& self, const FrameHandler& deliver, std::uint32_t width,
                        std::uint32_t height);
  // Picture `index` of the repeating cycle, made the first time any stream asks for it.
  std::shared_ptr<const std::vector<std::uint8_t>> cycle_picture(std::uint32_t width, std::uint32_t height,
                                                                 std::uint64_t index);

  Options options_;
  mutable std::mutex mutex_;
  std::vector<StreamRecord> streams_;
  std::optional<std::uint32_t> captured_monitor_;
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> cycle_;
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<int> running_{0};
  std::atomic<int> probes_{0};
};

}  // namespace ovaro::platform::fake
