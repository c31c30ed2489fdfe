#pragma once
// Writes text to a file descriptor whole: one write per call, under a lock,
// so that lines from several threads (the console run, its status line and
// the event printer) never tear into each other.

#include <mutex>
#include <string_view>

namespace pv {

class LineWriter {
 public:
  /// Writes to fd (standard output by default); does not own it.
  explicit LineWriter(int fd = 1) : fd_(fd) {}

  /// Writes text with one write call (more only if the system takes part
  /// of it). Errors are dropped: there is nowhere left to report them.
  void Write(std::string_view text);

  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

 private:
  int fd_;
  std::mutex mu_;
};

}  // namespace pv
