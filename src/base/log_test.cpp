/*
 * Checks the logger at two levels. Most tests install their own sinks and look at the lines handed
 * to them in this process, while the default sinks are exercised in a forked child whose stdout
 * and stderr are files that the parent reads back. Sinks are global to the process and here hold
 * references to test locals or fixture members, so every test that installs one also puts the
 * defaults back before those go away.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ovaro::base {
namespace {

// Raw sinks see exactly the bytes that would reach the stream.
class RawSinks : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](std::string_view line) { err_.emplace_back(line); });
    set_out_sink([this](std::string_view line) { out_.emplace_back(line); });
  }
  // Runs even after a failed ASSERT in the test body, so no sink keeps a `this` that is gone.
  void TearDown() override { restore_default_sinks(); }

  std::vector<std::string> err_;
  std::vector<std::string> out_;
};

TEST_F(RawSinks, LineIsBracketedTagSpaceMessageNewline) {
  const struct {
    std::string tag, message, line;
  } cases[] = {
      {"DB", "opened answers.db", "[DB] opened answers.db\n"},
      {"SYNC", "", "[SYNC] \n"},
      {"X", "[nested] brackets stay as they are", "[X] [nested] brackets stay as they are\n"},
      {"UTF", "naïve – ✓", "[UTF] naïve – ✓\n"},
  };
  for (const auto& c : cases) log_line(c.tag, c.message);
  // An ASSERT, because the loop below indexes `cases` by the number of lines received.
  ASSERT_EQ(err_.size(), std::size(cases));
  for (std::size_t i = 0; i < err_.size(); ++i) EXPECT_EQ(err_[i], cases[i].line);
  EXPECT_TRUE(out_.empty());
}

TEST_F(RawSinks, OutLineGoesToTheOutputStreamOnly) {
  out_line("READY", "port 4123");
  log_line("DB", "ready");
  EXPECT_EQ(out_, std::vector<std::string>{"[READY] port 4123\n"});
  EXPECT_EQ(err_, std::vector<std::string>{"[DB] ready\n"});
}

TEST(LogSink, CallsAreSerialisedAcrossThreads) {
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  int lines = 0;  // unsynchronised on purpose: only serialised calls keep it exact
  set_log_sink([&](std::string_view) {
    // exchange returns the previous value, so true means another call was still inside the sink.
    if (inside.exchange(true)) ++overlaps;
    ++lines;
    std::this_thread::yield();
    inside = false;
  });
  // A few hundred lines: each yield inside the sink costs a time slice on a busy machine, and unserialised
  // calls overlap within the first few.
  constexpr int kThreads = 4;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kLines; ++i) log_line("T", "line");
    });
  }
  // Joining first makes the plain `lines` readable here and ensures no thread still calls the
  // sink.
  for (auto& thread : threads) thread.join();
  restore_default_sinks();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(LogSink, ThrowingSinkDoesNotEscapeOrJamLaterLines) {
  int calls = 0;
  set_log_sink([&](std::string_view) {
    ++calls;
    throw std::runtime_error("sink broke");
  });
  EXPECT_NO_THROW(log_line("A", "one"));
  EXPECT_NO_THROW(log_line("A", "two"));  // would deadlock if the first throw had left the lock held
  restore_default_sinks();
  // Two calls show that a sink stays installed after it has thrown.
  EXPECT_EQ(calls, 2);
}

TEST(LogCapture, CollectsBothStreamsInOrderWithoutNewlines) {
  LogCapture capture;
  log_line("AUTH", "token refreshed");
  out_line("READY", "1");
  log_line("AUTH", "second");
  // Each stream has its own list, so the order between a log_line and an out_line is not recorded.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[AUTH] token refreshed", "[AUTH] second"}));
  EXPECT_EQ(capture.out_lines(), std::vector<std::string>{"[READY] 1"});
}

struct ChildOutput {
  std::string out;
  std::string err;
  // Stays -1 when a file or the child could not be created, or when a signal ended the child.
  int exit_code = -1;
};

// Runs `body` in a child process of this test whose stdout and stderr go to files the test made,
// so the real streams of the default sinks can be read back.
ChildOutput run_in_child(const std::function<void()>& body) {
  std::FILE* out_file = std::tmpfile();
  std::FILE* err_file = std::tmpfile();
  ChildOutput result;
  if (out_file == nullptr || err_file == nullptr) return result;
  // Otherwise text still buffered here would be copied by fork and flushed into the child's file
  // as well.
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::fileno(out_file), STDOUT_FILENO);
    ::dup2(::fileno(err_file), STDERR_FILENO);
    body();
    // _exit does not flush stdio, so anything `body` left buffered has to go out now.
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  for (auto [file, text] : {std::pair{out_file, &result.out}, std::pair{err_file, &result.err}}) {
    // The child shares the file offset, which now stands after its last write.
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text->append(buffer, n);
    std::fclose(file);
  }
  return result;
}

TEST(LogDefaultStreams, LinesFromManyThreadsArriveWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  const std::string payload(200, 'x');
  const ChildOutput child = run_in_child([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) log_line("T" + std::to_string(t), payload);
      });
    }
    for (auto& thread : threads) thread.join();
  });
  ASSERT_EQ(child.exit_code, 0);
  std::map<std::string, int> per_tag;
  std::istringstream lines(child.err);
  for (std::string line; std::getline(lines, line);) {
    const auto close = line.find("] ");
    ASSERT_TRUE(line.starts_with("[T") && close != std::string::npos) << line.substr(0, 40);
    ASSERT_EQ(line.substr(close + 2), payload) << "torn line " << line.substr(0, 40);
    // For "[T3] xxx" `close` is 3, so the tag is the two characters from index 1 and the payload
    // starts at 5.
    ++per_tag[line.substr(1, close - 1)];
  }
  ASSERT_EQ(per_tag.size(), std::size_t{kThreads});
  for (const auto& [tag, count] : per_tag) EXPECT_EQ(count, kLines) << tag;
  // getline also accepts a last line without its newline, so that is checked separately.
  EXPECT_TRUE(child.err.ends_with("\n"));
  EXPECT_TRUE(child.out.empty());
}

TEST(LogDefaultStreams, CaptureEndsByRestoringTheRealStreams) {
  const ChildOutput child = run_in_child([] {
    {
      LogCapture capture;
      log_line("HIDDEN", "captured");
      out_line("HIDDEN", "captured");
    }
    log_line("DB", "to stderr");
    out_line("READY", "to stdout");
  });
  // The exact comparisons below also fail if a HIDDEN line got past the capture.
  ASSERT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.err, "[DB] to stderr\n");
  EXPECT_EQ(child.out, "[READY] to stdout\n");
}

}  // namespace
}  // namespace ovaro::base
