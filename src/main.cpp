// Pathvigil's entry: parse the command line, then run the console face or
// the window (falling back to the console when the window cannot start).

#include <cstdio>

#include "console/cmdline.h"
#include "console/console_host.h"
#include "console/entry.h"
#include "console/run_cli.h"
#include "ui/run_ui.h"

int main(int argc, char** argv) {
  auto cmd = pv::ParseCommandLine(argc, argv);
  if (!cmd) {
    std::fputs(cmd.error().message.c_str(), stderr);
    return cmd.error().code;
  }
  pv::EntryFaces faces{pv::runCLI, pv::runUI, pv::ensureCLIConsole, pv::hideConsole};
  return pv::RunFaces(*cmd, faces, stderr);
}
