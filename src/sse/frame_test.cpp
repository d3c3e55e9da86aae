/*
 * Checks the path from raw stream bytes to a waiting subscriber: the cutter turns chunks into
 * frames, the parser turns a frame into a hint, and a channel hands hints to its receivers. The
 * channel tests build their own channel, so the process-wide HINTS plays no part. Pauses run on a
 * ManualClock and are judged by whether they end as Woken.
 */
#include "sse/frame.h"

#include <gtest/gtest.h>

#include "sse/hints.h"

namespace ovaro::sse {
namespace {

TEST(FrameParser, ReadsTheLastEventAndTheLastDataLine) {
  struct Case {
    std::string frame;
    std::optional<ServerHint> hint;
  };
  // The last data line is chosen before it is parsed, so a broken one after a good one leaves both
  // ids empty instead of falling back to the first. Field names match only in lower case with the
  // colon directly behind: "Event:", "event :" and a bare "data" are skipped.
  const Case cases[] = {
      {"event: grade\ndata: {\"courseId\":\"c1\",\"entityId\":\"e1\"}", ServerHint{"grade", "c1", "e1"}},
      {"data: {\"courseId\":\"c1\"}", std::nullopt},
      {"event: ping", ServerHint{"ping", std::nullopt, std::nullopt}},
      {"event:", ServerHint{"", std::nullopt, std::nullopt}},
      {"event: \t grade \xE2\x80\x83\ndata:{\"courseId\":\"c\"}", ServerHint{"grade", "c", std::nullopt}},  // em space
      {"event: a\nevent: b", ServerHint{"b", std::nullopt, std::nullopt}},
      {"event: x\ndata: {\"courseId\":\"c1\"}\ndata: {\"entityId\":\"e2\"}", ServerHint{"x", std::nullopt, "e2"}},
      {"event: x\ndata: {\"courseId\":\"c1\"}\ndata: {\"entityId\"", ServerHint{"x", std::nullopt, std::nullopt}},
      {"event: x\ndata: word", ServerHint{"x", std::nullopt, std::nullopt}},
      {"event: x\ndata: {\"courseId\":5,\"entityId\":null}", ServerHint{"x", std::nullopt, std::nullopt}},
      {"event: x\ndata: [\"courseId\"]", ServerHint{"x", std::nullopt, std::nullopt}},
      {"event: x\r\ndata: {\"courseId\":\"c1\"}\r\n", ServerHint{"x", "c1", std::nullopt}},
      {": comment\nid: 7\nretry: 10\nevent: x\n:event: y", ServerHint{"x", std::nullopt, std::nullopt}},
      {"data\nEvent: y\nevent : z\nDATA: {\"courseId\":\"c\"}", std::nullopt},
      {"event: x\ndata\ndata : {\"courseId\":\"c\"}", ServerHint{"x", std::nullopt, std::nullopt}},
      {"event: x\rdata: {}", ServerHint{"x\rdata: {}", std::nullopt, std::nullopt}},  // a lone CR stays in the line
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_frame(c.frame), c.hint) << c.frame;
}

TEST(FrameCutter, AFrameSplitAcrossReadsIsCutOnceItsBlankLineArrives) {
  FrameCutter cutter;
  EXPECT_TRUE(cutter.feed("event: gra").empty());
  EXPECT_TRUE(cutter.feed("de\ndata: {}").empty());
  EXPECT_TRUE(cutter.feed("\n").empty());
  // The third read left 22 bytes ending in one line feed. The search resumes at byte 21 and finds
  // the pair there, half from each read; resuming at 22 would miss it.
  EXPECT_EQ(cutter.feed("\nevent: next"), (std::vector<std::string>{"event: grade\ndata: {}"}));
  EXPECT_EQ(cutter.buffered(), 11u);
}

TEST(FrameCutter, TwoFramesInOneReadComeOutInOrder) {
  FrameCutter cutter;
  EXPECT_EQ(cutter.feed("event: a\n\nevent: b\n\n"), (std::vector<std::string>{"event: a", "event: b"}));
  EXPECT_EQ(cutter.buffered(), 0u);
}

TEST(FrameCutter, OnlyTwoLineFeedsInARowEndAFrame) {
  FrameCutter cutter;
  EXPECT_TRUE(cutter.feed("event: a\r\n\r\nevent: b\r\n\r\n").empty());
  // The line feed that ended the first read pairs with the first of these two, so the frame keeps
  // its trailing CR and one line feed stays buffered.
  EXPECT_EQ(cutter.feed("\n\n"), (std::vector<std::string>{"event: a\r\n\r\nevent: b\r\n\r"}));
  // What the cutter hands over still reads as one frame of CRLF lines: the last event wins.
  EXPECT_EQ(parse_frame("event: a\r\n\r\nevent: b\r\n\r")->event, "b");
}

TEST(FrameCutter, InvalidUtf8IsReplaced) {
  FrameCutter cutter;
  EXPECT_EQ(cutter.feed("event: x\xFF\n\n"), (std::vector<std::string>{"event: x\xEF\xBF\xBD"}));
}

TEST(HintChannel, SubscribersGetWhatWasSentAfterTheySubscribedInOrder) {
  HintChannel channel(3);
  // Dropped without taking a number, so the subscriber below starts at 0 with nothing to read.
  channel.send({"dropped: nobody listens", {}, {}});
  auto receiver = channel.subscribe();
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  channel.send({"a", "c1", {}});
  channel.send({"b", {}, "e1"});
  // Joins at number 2, after a and b, so c is its first hint.
  auto late = channel.subscribe();
  channel.send({"c", {}, {}});

  using Item = std::variant<ServerHint, HintChannel::Lagged>;
  EXPECT_EQ(std::get<ServerHint>(*receiver.try_receive()).event, "a");
  EXPECT_EQ(std::get<ServerHint>(*receiver.try_receive()).event, "b");
  EXPECT_EQ(std::get<ServerHint>(*receiver.try_receive()).event, "c");
  EXPECT_EQ(receiver.try_receive(), std::optional<Item>());
  EXPECT_EQ(std::get<ServerHint>(*late.try_receive()).event, "c");
}

TEST(HintChannel, ALaggingSubscriberLosesTheOldestAndIsToldHowMany) {
  HintChannel channel(3);
  auto receiver = channel.subscribe();
  // Numbers 0 to 4 are sent and 2 to 4 kept. The receiver still stands at 0, so it is told of 2
  // lost and moved to 2, the hint named "3".
  for (const char* name : {"1", "2", "3", "4", "5"}) channel.send({name, {}, {}});
  auto first = receiver.try_receive();
  ASSERT_TRUE(first && std::holds_alternative<HintChannel::Lagged>(*first));
  EXPECT_EQ(std::get<HintChannel::Lagged>(*first).missed, 2u);
  EXPECT_EQ(std::get<ServerHint>(*receiver.try_receive()).event, "3");
}

TEST(HintChannel, ASendWakesASubscriberPausedOnIt) {
  HintChannel channel;
  auto receiver = channel.subscribe();
  base::ManualClock clock;
  std::thread sender([&] {
    // Holds the hint back until the pause below has begun, so that the send has a sleeper to wake.
    clock.wait_for_sleepers(1);
    channel.send({"x", {}, {}});
  });
  EXPECT_EQ(base::pause_for(clock, std::chrono::hours(1), &receiver.wake()), base::PauseEnd::Woken);
  sender.join();
  EXPECT_EQ(std::get<ServerHint>(*receiver.try_receive()).event, "x");
}

// A flood of hints once woke the subscriber for every one of them, each a futex wake and a switch of
// threads: a hint now wakes it only when it had taken everything before.
TEST(HintChannel, ABurstWakesASubscriberOnceAndItIsWokenAgainOnlyAfterItTookEverything) {
  HintChannel channel;
  auto receiver = channel.subscribe();
  base::ManualClock clock;
  auto woken = [&] {
    // A pause of no length only asks whether a notification is pending, and uses it up: the check
    // after b would otherwise still see the one for a.
    return base::pause_for(clock, std::chrono::seconds(0), &receiver.wake()) == base::PauseEnd::Woken;
  };
  channel.send({"a", {}, {}});
  EXPECT_TRUE(woken());
  channel.send({"b", {}, {}});
  EXPECT_FALSE(woken()) << "it still holds a";
  // Takes a only: the receiver stands at 1 while the next number is 2, so c finds it behind and
  // sends no wake.
  ASSERT_TRUE(receiver.try_receive());
  channel.send({"c", {}, {}});
  EXPECT_FALSE(woken()) << "it still holds b";
  while (receiver.try_receive()) {
  }
  channel.send({"d", {}, {}});
  EXPECT_TRUE(woken());
  EXPECT_EQ(std::get<ServerHint>(*receiver.try_receive()).event, "d");
}

}  // namespace
}  // namespace ovaro::sse
