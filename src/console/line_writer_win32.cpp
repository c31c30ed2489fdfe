#include <io.h>

#include "console/line_writer.h"

namespace pv {

void LineWriter::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  while (!text.empty()) {
    int n = _write(fd_, text.data(), static_cast<unsigned>(text.size()));
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace pv
