// The writer on a real pipe and a real pseudo-terminal: the status line
// overwrites itself only on a terminal; in a pipe it comes as whole lines,
// at most one per 10 s of the (Scripted) clock.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/line_writer.h"

namespace pv {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ScriptedClock {
  std::shared_ptr<SteadyTime> now = std::make_shared<SteadyTime>();
  LineWriter::Clock Func() const {
    return [now = now] { return *now; };
  }
  void Advance(Duration d) { *now += d; }
};

// Reads what is ready on fd, waiting at most 2 s for the first bytes.
std::string ReadReady(int fd) {
  std::string got;
  char buf[4096];
  for (int wait = 2000;; wait = 50) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0) return got;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Both ends of a pipe, closed on the way out.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds) if (fd >= 0) close(fd);
  }
};

// A pseudo-terminal in raw mode (no newline translation: the bytes read
// are the program's own), closed on the way out.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

TEST(LineWriter, KnowsWhereItWrites) {
  Pipe p;
  Pty t;
  EXPECT_FALSE(LineWriter(p.fds[1]).Terminal());
  EXPECT_TRUE(LineWriter(t.slave).Terminal());
}

// On a terminal every status line is written at once and overwrites the
// one before; event lines begin below it.
TEST(LineWriter, TerminalOverwritesTheStatusLine) {
  Pty t;
  ScriptedClock clock;
  LineWriter w(t.slave, clock.Func());
  w.Write("banner\n");
  w.WriteStatus("14:00:02  streams=1 up=1");
  clock.Advance(2s);
  w.WriteStatus("14:00:04  streams=1 up=0");
  w.WriteOnNewLine("14:00:04  [k] [disconnected] session dropped\n");
  EXPECT_EQ(ReadReady(t.master),
            "banner\n"
            "\r14:00:02  streams=1 up=1   "
            "\r14:00:04  streams=1 up=0   "
            "\n14:00:04  [k] [disconnected] session dropped\n");
}

// In a pipe: whole lines, no carriage return, the first status line at
// once and then at most one per 10 s; event lines as they are.
TEST(LineWriter, PipeGetsWholeLinesAtMostEveryTenSeconds) {
  struct Step {
    Duration advance;  // clock movement before the status line is offered
    bool written;
  };
  const Step steps[] = {
      {0s, true},    // the first at once
      {2s, false},   // 2 s after the last written
      {7999ms, false},
      {1ms, true},   // 10 s after the last written
      {9s, false},
      {2s, true},    // 11 s
      {30s, true},
  };
  Pipe p;
  ScriptedClock clock;
  LineWriter w(p.fds[1], clock.Func());
  std::string want;
  for (size_t i = 0; i < std::size(steps); ++i) {
    clock.Advance(steps[i].advance);
    std::string line = "status " + std::to_string(i);
    w.WriteStatus(line);
    if (steps[i].written) want += line + "\n";
  }
  w.WriteOnNewLine("event\n");
  want += "event\n";
  EXPECT_EQ(ReadReady(p.fds[0]), want);
}

}  // namespace
}  // namespace pv
