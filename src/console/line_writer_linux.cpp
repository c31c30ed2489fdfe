/*
 * POSIX forms of the two platform functions LineWriter uses.
 */
#include <errno.h>
#include <unistd.h>

#include "console/line_writer.h"

namespace pv {

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    // Interrupted writes retry; other failures end silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace pv
