#include "console/entry.h"

#include <fmt/format.h>

namespace pv {

int RunFaces(const CommandLine& cmd, const EntryFaces& faces, std::FILE* err) {
  auto console = [&](bool list) {
    Status st = faces.runCLI(cmd.options, cmd.wait, list);
    if (!st) {
      fmt::print(err, "Error: {}\n", st.error().Message());
      std::fflush(err);
      return 1;
    }
    return 0;
  };

  if (cmd.cli || cmd.list) {
    faces.ensureCLIConsole();
    return console(cmd.list);
  }

  faces.hideConsole();
  Status ui = faces.runUI(cmd.options);
  if (ui) return 0;
  // The window could not start: the same run on the console. The console
  // is created first so that the message is visible in it.
  faces.ensureCLIConsole();
  fmt::print(err, "UI error: {}\nFalling back to console mode.\n\n", ui.error().Message());
  std::fflush(err);
  return console(false);
}

}  // namespace pv
