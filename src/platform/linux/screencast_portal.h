#pragma once
// A screen share through the desktop portal's ScreenCast interface, the one way a Wayland client may
// see the screen: one monitor, the pointer drawn into the pictures, and a restore token so that the
// next share of the same screen needs no new consent. The share lasts as long as the session object.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/file.h"
#include "base/result.h"
#include "platform/linux/gdbus_call.h"

namespace ovaro::platform::linux_ {

// How long the student may take to answer the portal's own question the first time (which screen to
// share); the other portal calls answer at once.
inline constexpr std::chrono::seconds kPortalChoiceWait{120};

// The portal's ScreenCast interface answers on the session bus and offers monitors.
Status screencast_available();

class ScreenShare {
 public:
  // Asks for a share of one monitor; `restore_token` (from an earlier share) lets the portal skip its
  // question. Errors are the bus's texts, or the portal's answer when it refuses.
  static Result<ScreenShare> open(const std::optional<std::string>& restore_token,
                                  std::chrono::milliseconds choice_wait = kPortalChoiceWait);
  ScreenShare(ScreenShare&&) noexcept = default;
  ScreenShare& operator=(ScreenShare&&) noexcept;
  ~ScreenShare();  // ends the share

  // The PipeWire remote the portal opened for this share (only the shared stream is visible through
  // it), and the stream's node on it.
  int remote_fd() const { return remote_.get(); }
  std::uint32_t node() const { return node_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // The token for the next share; empty when the portal gave none.
  const std::string& restore_token() const { return restore_token_; }

 private:
  ScreenShare() = default;
  void close();

  Connection bus_;
  std::string session_;  // the session's object path
  base::UniqueFd remote_;
  std::uint32_t node_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::string restore_token_;
};

}  // namespace ovaro::platform::linux_
