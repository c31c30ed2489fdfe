#pragma once
// The choice of face once the command line is parsed: the console run when
// cli or list is given, otherwise the window, with the console run as the
// fall-back when the window cannot start.

#include <cstdio>
#include <functional>

#include "base/error.h"
#include "console/cmdline.h"

namespace pv {

/// The two faces and the console helpers the entry calls. The program
/// passes the real ones; tests pass functions that record their calls.
struct EntryFaces {
  std::function<Status(const Options&, bool wait, bool list)> runCLI;
  std::function<Status(const Options&)> runUI;
  std::function<void()> ensureCLIConsole;
  std::function<void()> hideConsole;
};

/// Runs the chosen face; returns the process exit status (0, or 1 after an
/// error of the console run). Messages go to `err`.
int RunFaces(const CommandLine& cmd, const EntryFaces& faces, std::FILE* err);

}  // namespace pv
