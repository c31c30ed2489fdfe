#pragma once
// Console output that knows where it goes. Text is written whole: one write
// per call, under a lock, so that lines from several threads (the console
// run, its status line and the event printer) never tear into each other.
// The live status line is placed for its reader: on a terminal it
// overwrites itself in place; in a pipe or a file (a CI log, `| tee`) it is
// written as whole lines, at most one per kPipeStatusPeriod, so that a log
// holds no carriage returns and does not grow by a line per interval.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/duration.h"

namespace pv {

/// Whether fd is a terminal (on Windows: a console). Platform file.
bool IsTerminal(int fd);
/// Writes all of text to fd; errors are dropped, there is nowhere left to
/// report them. On Windows a console gets the text as UTF-16. Platform file.
void WriteAll(int fd, std::string_view text);

class LineWriter {
 public:
  using Clock = std::function<SteadyTime()>;

  /// A status line in a pipe or file at most this often: 10 s, a line a
  /// reader of a log can still follow the run by.
  static constexpr Duration kPipeStatusPeriod = std::chrono::seconds(10);

  /// Writes to fd (standard output by default) and does not own it. Whether
  /// fd is a terminal is asked once, here: make the writer after the
  /// console face has its console. clock is for tests; empty means the
  /// steady clock.
  explicit LineWriter(int fd = 1, Clock clock = {});

  bool Terminal() const { return terminal_; }

  /// Writes text as it is.
  void Write(std::string_view text);
  /// The live status line, given without line end. On a terminal: "\r",
  /// the line and three spaces, overwriting the one before (the spaces
  /// clear what a longer one left). Elsewhere: the line and "\n"; the first
  /// at once, a later one only when kPipeStatusPeriod has passed since the
  /// last one written, the others dropped.
  void WriteStatus(std::string_view line);
  /// Text that must begin on a line of its own. On a terminal a "\n" goes
  /// first, leaving a status line that may be on screen; elsewhere every
  /// status line has ended its line already.
  void WriteOnNewLine(std::string_view text);

  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

 private:
  int fd_;
  bool terminal_;
  Clock clock_;
  std::mutex mu_;
  std::optional<SteadyTime> lastStatus_;  // the last status line in a pipe or file
};

}  // namespace pv
