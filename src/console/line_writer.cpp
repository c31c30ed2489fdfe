/*
 * Implements LineWriter's three writes. Each write holds mu_ for a single WriteAll call. Only
 * WriteStatus branches on the terminal flag and the clock, both fixed at construction.
 */
#include "console/line_writer.h"

#include <string>
#include <utility>

namespace pv {

LineWriter::LineWriter(int fd, Clock clock)
    : fd_(fd), terminal_(IsTerminal(fd)), clock_(clock ? std::move(clock) : Clock([] {
                                                       return std::chrono::steady_clock::now();
                                                     })) {}

void LineWriter::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  WriteAll(fd_, text);
}

void LineWriter::WriteStatus(std::string_view line) {
  std::lock_guard lock(mu_);
  if (terminal_) {
    WriteAll(fd_, "\r" + std::string(line) + "   ");
    return;
  }
  SteadyTime now = clock_();
  if (lastStatus_ && now - *lastStatus_ < kPipeStatusPeriod) return;
  // lastStatus_ moves only when a line is written, so dropped lines do not postpone the next one.
  lastStatus_ = now;
  WriteAll(fd_, std::string(line) + "\n");
}

void LineWriter::WriteOnNewLine(std::string_view text) {
  std::lock_guard lock(mu_);
  WriteAll(fd_, terminal_ ? "\n" + std::string(text) : text);
}

}  // namespace pv
