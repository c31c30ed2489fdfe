#include "ui/open_file.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace pv {

void OpenFile(const std::string& path) {
  if (path.empty()) return;
  // xdg-open hands the file to the registered application and usually exits
  // quickly, but it may also stay as long as that application runs. A
  // detached thread that owns only the child's pid reaps it, so the caller
  // never waits and no zombie is left behind.
  std::string prog = "xdg-open";
  // A relative path that starts with a dash would read as an option.
  std::string arg = path[0] == '-' ? "./" + path : path;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace pv
