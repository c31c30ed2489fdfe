#include "console/line_writer.h"

#include <errno.h>
#include <unistd.h>

namespace pv {

void LineWriter::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace pv
