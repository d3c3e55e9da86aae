#pragma once
// Screen capture: a stream of pictures of one display for the screen recorder, and single pictures
// of a monitor for screenshots.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ovaro::platform {

// Bgra: rows of 4-byte pixels in the order blue, green, red, alpha. I420: the encoder's own layout
// (a Y plane of `bytes_per_row` == width bytes a row, then U and V at half width and height), which a
// stream that scales anyway produces in the same pass.
enum class PixelFormat { Bgra, I420 };

// A picture as a capture stream hands it over, each row `bytes_per_row` long (Bgra rows may carry
// padding). Valid only during the call.
struct PixelBuffer {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;  // readable bytes from `data`
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t bytes_per_row = 0;
  PixelFormat format = PixelFormat::Bgra;
};

struct Display {
  std::uint32_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Called on the stream's own thread for every picture; must not block. A stream lets go of its handler
// (and of whatever the handler holds) once it ends for good: stopped, or no longer able to capture.
using FrameHandler = std::function<void(const PixelBuffer&)>;

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;  // stops the stream
  virtual Status stop() = 0;
};

// A packed picture, 4 bytes per pixel in the order red, green, blue, alpha.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Monitor {
  std::uint32_t id = 0;
  std::string name;
};

// Where a capture that needs the student's consent keeps it between runs: a desktop's token that lets the
// next share of the same screen go ahead without asking again.
class CaptureGrants {
 public:
  virtual ~CaptureGrants() = default;
  virtual std::optional<std::string> load() = 0;
  virtual void save(const std::string& grant) = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // Captures that need no consent have nothing to keep.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): a capture that keeps them takes ownership
  virtual void keep_grants(std::shared_ptr<CaptureGrants> /*grants*/) {}

  // The displays a stream can record, with their size in pixels.
  virtual Result<std::vector<Display>> displays() = 0;
  // The display the system treats as its main one.
  virtual Result<std::uint32_t> main_display_id() = 0;
  // Pictures of `display` scaled to width x height (both even), at most two a second, until stopped.
  virtual Result<std::unique_ptr<CaptureStream>> start_stream(const Display& display, std::uint32_t width,
                                                              std::uint32_t height, FrameHandler handler) = 0;

  // The monitor screenshot facility: every monitor, the main one answering true to is_primary.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  virtual Result<bool> is_primary(const Monitor& monitor) = 0;
  virtual Result<RgbaImage> capture_image(const Monitor& monitor) = 0;
  // Whether capture_image of the monitor can succeed now. Implementations read a single pixel: a whole
  // picture of a large screen costs tens of milliseconds, and start-up asks before anything is shown.
  virtual Status probe_capture(const Monitor& monitor) {
    auto image = capture_image(monitor);
    if (!image) return fail(image.error());
    return {};
  }
};

}  // namespace ovaro::platform
