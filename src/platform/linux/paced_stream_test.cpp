#include "platform/linux/paced_stream.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ovaro::platform::linux_ {
namespace {

using std::chrono::milliseconds;
using Clock = Pacer::Clock;

TEST(Pacer, LetsABurstGoAtOnceAndTheRestAtItsRate) {
  // 1000 bytes a second, 100 at once: each read's wait from a common start, in milliseconds.
  struct Case {
    const char* what;
    std::vector<std::size_t> reads;
    std::vector<long> due_ms;
  };
  const Case cases[] = {
      {"within the burst", {50, 50}, {0, 0}},
      {"past the burst, at the rate", {100, 100, 100}, {0, 100, 200}},
      {"one read larger than the burst", {300}, {200}},
      {"small reads after the burst", {100, 10, 10}, {0, 10, 20}},
  };
  for (const auto& c : cases) {
    Pacer pacer(1000, 100);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < c.reads.size(); ++i)
      EXPECT_EQ(std::chrono::duration_cast<milliseconds>(pacer.book(c.reads[i], start) - start).count(), c.due_ms[i])
          << c.what << ", read " << i;
  }
}

TEST(Pacer, CountsEveryStreamTogetherAndForgetsAPause) {
  Pacer pacer(1000, 100);
  const auto start = Clock::now();
  EXPECT_EQ(pacer.book(100, start), start);
  // A second stream's bytes wait behind the first's.
  EXPECT_EQ(pacer.book(100, start), start + milliseconds(100));
  // Once the booked bytes have gone, a pause lets a burst go at once again, not what went unused.
  const auto later = start + milliseconds(5000);
  EXPECT_EQ(pacer.book(100, later), later);
  EXPECT_EQ(pacer.book(100, later), later + milliseconds(100));
}

TEST(PacedStream, GivesTheBodyWhole) {
  std::string body(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) % 251);
  GInputStream* stream = paced_stream_new(body, std::make_shared<Pacer>(1e12, 1 << 20));
  std::string read(body.size() + 10, '\0');
  gsize got = 0;
  GError* error = nullptr;
  // In pieces of a size WebKit does not use, so that the last one is short.
  gsize total = 0;
  while (g_input_stream_read_all(stream, read.data() + total, 8000, &got, nullptr, &error) && got > 0) total += got;
  EXPECT_EQ(error, nullptr);
  read.resize(total);
  EXPECT_EQ(read, body);
  g_clear_error(&error);
  g_object_unref(stream);
}

TEST(PacedStream, AReadCancelledWhileItWaitsFails) {
  // The burst is spent by another stream: this read would wait about an hour.
  auto pacer = std::make_shared<Pacer>(1, 1);
  pacer->book(3600, Clock::now());
  GInputStream* stream = paced_stream_new(std::string(10, 'x'), pacer);
  GCancellable* cancellable = g_cancellable_new();
  g_cancellable_cancel(cancellable);
  char buffer[10];
  GError* error = nullptr;
  EXPECT_EQ(g_input_stream_read(stream, buffer, sizeof buffer, cancellable, &error), -1);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_clear_error(&error);
  g_object_unref(cancellable);
  g_object_unref(stream);
}

}  // namespace
}  // namespace ovaro::platform::linux_
