#include "platform/fake/screen.h"

#include <algorithm>

namespace ovaro::platform::fake {

std::vector<std::uint8_t> desktop_picture(std::uint32_t width, std::uint32_t height, std::uint64_t index) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  const std::uint32_t box = std::max<std::uint32_t>(4, height / 8);
  const auto box_x =
      static_cast<std::uint32_t>((index * 13) % std::max<std::uint32_t>(1, width > box ? width - box : 1));
  const std::uint32_t box_y = height / 3;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
      std::uint8_t r = 236, g = 238, b = 242;
      bool text = (y / 6) % 4 == 1 && x > width / 10 && x < width * 9 / 10 && ((x * 7 + y / 24 * 13) % 11) < 7;
      if (text) r = g = b = 40;
      if (x >= box_x && x < box_x + box && y >= box_y && y < box_y + box) r = 30, g = 90, b = 200;
      if (y < height / 16 && x < width / 4) r = g = b = static_cast<std::uint8_t>((index * 37 + x / 8) & 0xff);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
  return rgba;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Picture n as blue, green, red, alpha rows with the configured padding.
Bytes picture(const FakeScreenCapture::Options& o, std::uint32_t width, std::uint32_t height, std::uint64_t n) {
  const std::size_t row = std::size_t{width} * 4 + o.row_padding;
  std::vector<std::uint8_t> bgra(row * height, 0xee);  // padding bytes are never zero
  if (!o.blank) {
    auto rgba = desktop_picture(width, height, n);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* s = &rgba[(std::size_t{y} * width + x) * 4];
        std::uint8_t* d = &bgra[y * row + std::size_t{x} * 4];
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
      }
    }
  } else {
    for (std::uint32_t y = 0; y < height; ++y) std::fill_n(&bgra[y * row], std::size_t{width} * 4, 0);
  }
  return bgra;
}

}  // namespace

// Delivers the pictures from the stream's own thread, as a capture framework's callback thread would.
void FakeScreenCapture::deliver_pictures(ThreadCaptureStream& self, const FrameHandler& deliver, std::uint32_t width,
                                         std::uint32_t height) {
  const Options& o = options_;
  ++running_;
  bool stopped = false;
  for (std::uint64_t n = 0; !stopped && (!o.frame_limit || n < *o.frame_limit); ++n) {
    if (o.size_at) std::tie(width, height) = o.size_at(n);
    auto bgra = o.picture_cycle ? cycle_picture(width, height, n % *o.picture_cycle)
                                : std::make_shared<const Bytes>(picture(o, width, height, n));
    deliver(PixelBuffer{bgra->data(), bgra->size(), width, height, std::size_t{width} * 4 + o.row_padding});
    ++delivered_;
    stopped = !self.pause_until(std::chrono::steady_clock::now() + o.frame_interval);
  }
  if (!stopped && !o.end_after_limit) self.pause_until_stopped();
  --running_;
}

Result<std::vector<Display>> FakeScreenCapture::displays() {
  if (options_.displays_error) return fail(*options_.displays_error);
  return options_.displays;
}

Result<std::unique_ptr<CaptureStream>> FakeScreenCapture::start_stream(const Display& display, std::uint32_t width,
                                                                       std::uint32_t height, FrameHandler handler) {
  if (options_.start_error) return fail(*options_.start_error);
  {
    std::lock_guard lock(mutex_);
    streams_.push_back({display, width, height});
  }
  return std::unique_ptr<CaptureStream>(std::make_unique<ThreadCaptureStream>(
      std::move(handler), [this, width, height](ThreadCaptureStream& self, const FrameHandler& deliver) {
        deliver_pictures(self, deliver, width, height);
      }));
}

Result<std::vector<Monitor>> FakeScreenCapture::monitors() {
  if (options_.monitors_error) return fail(*options_.monitors_error);
  std::vector<Monitor> list;
  list.reserve(options_.monitors.size());
  for (const auto& [monitor, primary] : options_.monitors) list.push_back(monitor);
  return list;
}

Result<bool> FakeScreenCapture::is_primary(const Monitor& monitor) {
  for (const auto& [m, primary] : options_.monitors) {
    if (m.id == monitor.id) return primary ? Result<bool>(*primary) : fail("primary probe failed");
  }
  return false;
}

Result<RgbaImage> FakeScreenCapture::capture_image(const Monitor& monitor) {
  {
    std::lock_guard lock(mutex_);
    captured_monitor_ = monitor.id;
  }
  if (options_.image_width == 0 || options_.image_height == 0) return fail("monitor shows nothing");
  return RgbaImage{desktop_picture(options_.image_width, options_.image_height, monitor.id), options_.image_width,
                   options_.image_height};
}

Status FakeScreenCapture::probe_capture(const Monitor&) {
  ++probes_;
  if (options_.image_width == 0 || options_.image_height == 0) return fail("monitor shows nothing");
  return {};
}

std::shared_ptr<const std::vector<std::uint8_t>> FakeScreenCapture::cycle_picture(std::uint32_t width,
                                                                                  std::uint32_t height,
                                                                                  std::uint64_t index) {
  std::lock_guard lock(mutex_);
  while (cycle_.size() <= index)
    cycle_.push_back(std::make_shared<const Bytes>(picture(options_, width, height, cycle_.size())));
  return cycle_[index];
}

std::vector<FakeScreenCapture::StreamRecord> FakeScreenCapture::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::optional<std::uint32_t> FakeScreenCapture::captured_monitor() const {
  std::lock_guard lock(mutex_);
  return captured_monitor_;
}

}  // namespace ovaro::platform::fake
