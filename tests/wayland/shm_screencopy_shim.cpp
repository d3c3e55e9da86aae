// Loaded (LD_PRELOAD) into the portal's wlroots back end of the test desktop only. A compositor that
// renders in software, as the headless test desktop does, copies the screen into shared memory only and
// names no DMA-BUF format for a screen copy. The back end of Debian 12 (0.7) still requires one before
// it starts a share, and so refuses every share without a GPU. The shim hands the back end the shared-
// memory format as the DMA-BUF one too, at the end of each copy's list of buffer kinds; finding no GPU
// the back end then streams shared memory, as it would on such a desktop anyway. Nothing else changes.
#include <dlfcn.h>
#include <wayland-client-core.h>

#include <cstdint>
#include <cstring>

namespace {

// The events of zwlr_screencopy_frame_v1 in their order (the protocol's version 3).
struct FrameListener {
  void (*buffer)(void*, wl_proxy*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
                 std::uint32_t stride);
  void (*flags)(void*, wl_proxy*, std::uint32_t flags);
  void (*ready)(void*, wl_proxy*, std::uint32_t sec_hi, std::uint32_t sec_lo, std::uint32_t nsec);
  void (*failed)(void*, wl_proxy*);
  void (*damage)(void*, wl_proxy*, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void (*linux_dmabuf)(void*, wl_proxy*, std::uint32_t format, std::uint32_t width, std::uint32_t height);
  void (*buffer_done)(void*, wl_proxy*);
};

struct Frame {
  const FrameListener* real;
  void* data;
  std::uint32_t format, width, height;
  bool dmabuf_named;
};

// wl_shm's two formats that are not DRM four-character codes.
std::uint32_t drm_format(std::uint32_t shm_format) {
  if (shm_format == 0) return 0x34325241;  // ARGB8888
  if (shm_format == 1) return 0x34325258;  // XRGB8888
  return shm_format;
}

Frame* frame_of(void* data) { return static_cast<Frame*>(data); }

const FrameListener kListener = {
    [](void* d, wl_proxy* p, std::uint32_t format, std::uint32_t w, std::uint32_t h, std::uint32_t stride) {
      Frame* f = frame_of(d);
      f->format = format;
      f->width = w;
      f->height = h;
      if (f->real->buffer) f->real->buffer(f->data, p, format, w, h, stride);
    },
    [](void* d, wl_proxy* p, std::uint32_t flags) {
      if (frame_of(d)->real->flags) frame_of(d)->real->flags(frame_of(d)->data, p, flags);
    },
    [](void* d, wl_proxy* p, std::uint32_t hi, std::uint32_t lo, std::uint32_t nsec) {
      Frame* f = frame_of(d);
      if (f->real->ready) f->real->ready(f->data, p, hi, lo, nsec);
      delete f;  // a copy ends with ready or failed
    },
    [](void* d, wl_proxy* p) {
      Frame* f = frame_of(d);
      if (f->real->failed) f->real->failed(f->data, p);
      delete f;
    },
    [](void* d, wl_proxy* p, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
      if (frame_of(d)->real->damage) frame_of(d)->real->damage(frame_of(d)->data, p, x, y, w, h);
    },
    [](void* d, wl_proxy* p, std::uint32_t format, std::uint32_t w, std::uint32_t h) {
      Frame* f = frame_of(d);
      f->dmabuf_named = true;
      if (f->real->linux_dmabuf) f->real->linux_dmabuf(f->data, p, format, w, h);
    },
    [](void* d, wl_proxy* p) {
      Frame* f = frame_of(d);
      if (!f->dmabuf_named && f->real->linux_dmabuf)
        f->real->linux_dmabuf(f->data, p, drm_format(f->format), f->width, f->height);
      if (f->real->buffer_done) f->real->buffer_done(f->data, p);
    },
};

}  // namespace

extern "C" int wl_proxy_add_listener(wl_proxy* proxy, void (**implementation)(void), void* data) {
  using AddListener = int (*)(wl_proxy*, void (**)(void), void*);
  static auto real = reinterpret_cast<AddListener>(dlsym(RTLD_NEXT, "wl_proxy_add_listener"));
  if (std::strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0) return real(proxy, implementation, data);
  auto* frame = new Frame{reinterpret_cast<const FrameListener*>(implementation), data, 0, 0, 0, false};
  return real(proxy, reinterpret_cast<void (**)(void)>(const_cast<FrameListener*>(&kListener)), frame);
}
