#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace ovaro::base {
namespace {

struct Sinks {
  std::mutex mutex;  // held across each write, which is what keeps lines whole
  LineSink err;
  LineSink out;
};

// Built on first use so that logging from other static initialisers finds it ready.
Sinks& sinks() {
  static Sinks instance;
  return instance;
}

std::string build_line(std::string_view tag, std::string_view message) {
  std::string line;
  line.reserve(tag.size() + message.size() + 4);
  line.append("[").append(tag).append("] ").append(message).append("\n");
  return line;
}

// A plain write(2) puts a line of ordinary length out in one piece; the loop only covers interruptions.
void write_stderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing stderr
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Through stdio, so that these lines stay in order with anything else the process prints to stdout.
void write_stdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void emit(LineSink Sinks::*which, void (*fallback)(std::string_view), std::string_view line) {
  Sinks& all = sinks();
  std::lock_guard lock(all.mutex);
  const LineSink& sink = all.*which;
  if (!sink) {
    fallback(line);
    return;
  }
  // Logging must never take down the code that logs, whatever a test's sink does.
  try {
    sink(line);
  } catch (...) {
  }
}

void install(LineSink Sinks::*which, LineSink sink) {
  Sinks& all = sinks();
  std::lock_guard lock(all.mutex);
  all.*which = std::move(sink);
}

}  // namespace

void log_line(std::string_view tag, std::string_view message) {
  emit(&Sinks::err, write_stderr, build_line(tag, message));
}

void out_line(std::string_view tag, std::string_view message) {
  emit(&Sinks::out, write_stdout, build_line(tag, message));
}

void set_log_sink(LineSink sink) { install(&Sinks::err, std::move(sink)); }
void set_out_sink(LineSink sink) { install(&Sinks::out, std::move(sink)); }

void restore_default_sinks() {
  set_log_sink(nullptr);
  set_out_sink(nullptr);
}

// Shared with the installed sinks, so a line arriving while the capture is being destroyed is still safe.
struct LogCapture::Lines {
  mutable std::mutex mutex;
  std::vector<std::string> err;
  std::vector<std::string> out;
};

namespace {

LineSink collector(std::shared_ptr<void> keep_alive, std::mutex& mutex, std::vector<std::string>& into) {
  return [keep_alive = std::move(keep_alive), &mutex, &into](std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    std::lock_guard lock(mutex);
    into.emplace_back(line);
  };
}

}  // namespace

LogCapture::LogCapture() : lines_(std::make_shared<Lines>()) {
  set_log_sink(collector(lines_, lines_->mutex, lines_->err));
  set_out_sink(collector(lines_, lines_->mutex, lines_->out));
}

LogCapture::~LogCapture() { restore_default_sinks(); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(lines_->mutex);
  return lines_->err;
}

std::vector<std::string> LogCapture::out_lines() const {
  std::lock_guard lock(lines_->mutex);
  return lines_->out;
}

}  // namespace ovaro::base
