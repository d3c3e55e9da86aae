#pragma once
// Diagnostics: one line per event, "[TAG] message", on stderr; the few stdout lines use the same form.
// A line is built whole and handed over in one write, so lines from different threads never mix.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovaro::base {

// Writes "[tag] message\n" to stderr; `tag` is given without brackets.
void log_line(std::string_view tag, std::string_view message);
// Writes "[tag] message\n" to stdout and flushes it.
void out_line(std::string_view tag, std::string_view message);

// Receives each complete line, trailing newline included. Calls are serialised; a sink must not log.
using LineSink = std::function<void(std::string_view line)>;

// Replace where log_line / out_line send their lines; an empty sink restores stderr / stdout.
void set_log_sink(LineSink sink);
void set_out_sink(LineSink sink);
void restore_default_sinks();

// For tests: collects the lines of both streams while it lives, then restores the default sinks.
// Captures do not nest.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines without their trailing newline, in the order they were written.
  std::vector<std::string> lines() const;      // log_line
  std::vector<std::string> out_lines() const;  // out_line

 private:
  struct Lines;
  std::shared_ptr<Lines> lines_;
};

}  // namespace ovaro::base
