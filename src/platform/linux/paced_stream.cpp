#include "platform/linux/paced_stream.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace ovaro::platform::linux_ {

Pacer::Pacer(double bytes_per_second, std::size_t burst)
    : bytes_per_second_(bytes_per_second),
      burst_time_(std::chrono::round<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(burst) / bytes_per_second))) {}

Pacer::Clock::time_point Pacer::book(std::size_t bytes, Clock::time_point now) {
  const auto takes = std::chrono::round<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / bytes_per_second_));
  std::lock_guard lock(mutex_);
  due_ = std::max(due_, now) + takes;
  return std::max(now, due_ - burst_time_);
}

}  // namespace ovaro::platform::linux_

namespace {

using ovaro::platform::linux_::Pacer;

struct PacedBody {
  std::string bytes;
  std::size_t offset = 0;
  std::shared_ptr<Pacer> pacer;
};

struct PacedStream {
  GInputStream parent;
  PacedBody* body;
};

struct PacedStreamClass {
  GInputStreamClass parent_class;
};

GType paced_stream_get_type();
G_DEFINE_TYPE(PacedStream, paced_stream, G_TYPE_INPUT_STREAM)

// A wait is cut into steps so that a cancelled read ends soon after.
constexpr auto kWaitStep = std::chrono::milliseconds(20);

bool wait_until(Pacer::Clock::time_point due, GCancellable* cancellable, GError** error) {
  for (auto now = Pacer::Clock::now(); now < due; now = Pacer::Clock::now()) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return false;
    std::this_thread::sleep_for(std::min<Pacer::Clock::duration>(due - now, kWaitStep));
  }
  return !g_cancellable_set_error_if_cancelled(cancellable, error);
}

gssize read_paced(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  PacedBody& body = *reinterpret_cast<PacedStream*>(stream)->body;
  const std::size_t size = std::min<std::size_t>(count, body.bytes.size() - body.offset);
  if (size == 0) return 0;
  if (!wait_until(body.pacer->book(size, Pacer::Clock::now()), cancellable, error)) return -1;
  std::memcpy(buffer, body.bytes.data() + body.offset, size);
  body.offset += size;
  return static_cast<gssize>(size);
}

void finalize_paced(GObject* object) {
  delete reinterpret_cast<PacedStream*>(object)->body;
  G_OBJECT_CLASS(paced_stream_parent_class)->finalize(object);
}

void paced_stream_class_init(PacedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize_paced;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_paced;
}

void paced_stream_init(PacedStream* self) { self->body = nullptr; }

}  // namespace

namespace ovaro::platform::linux_ {

GInputStream* paced_stream_new(std::string body, std::shared_ptr<Pacer> pacer) {
  auto* stream = static_cast<PacedStream*>(g_object_new(paced_stream_get_type(), nullptr));
  stream->body = new PacedBody{std::move(body), 0, std::move(pacer)};
  return G_INPUT_STREAM(stream);
}

}  // namespace ovaro::platform::linux_
