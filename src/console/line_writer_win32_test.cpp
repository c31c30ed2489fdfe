// Console output to a pipe: the UTF-8 bytes arrive unchanged (a console
// gets UTF-16 through WriteConsoleW instead; see the README's Windows
// checks).

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <string>

#include "console/line_writer.h"

namespace pv {
namespace {

TEST(LineWriterWin32, PipeGetsUtf8Bytes) {
  int fds[2];
  ASSERT_EQ(::_pipe(fds, 4096, _O_BINARY), 0);
  const std::string text = "Auto-stop after 5s — streams → 1 · 250µs…\n";
  {
    LineWriter w(fds[1]);
    w.Write(text);
  }
  ::_close(fds[1]);
  std::string got;
  char buf[256];
  int n;
  while ((n = ::_read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::_close(fds[0]);
  EXPECT_EQ(got, text);
}

}  // namespace
}  // namespace pv
