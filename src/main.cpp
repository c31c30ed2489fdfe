// Pathvigil's entry: parse the command line, then run the console face or
// the window (falling back to the console when the window cannot start).

#include <cstdio>
#include <string>
#include <vector>

#include "base/platform.h"
#include "console/cmdline.h"
#include "console/console_host.h"
#include "console/entry.h"
#include "console/run_cli.h"
#include "ui/run_ui.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = pv::CommandLineUtf8(argc, argv);
  std::vector<const char*> ptrs;
  for (const std::string& a : args) ptrs.push_back(a.c_str());
  auto cmd = pv::ParseCommandLine(static_cast<int>(ptrs.size()), ptrs.data());
  if (!cmd) {
    std::fputs(cmd.error().message.c_str(), stderr);
    return cmd.error().code;
  }
  pv::EntryFaces faces{pv::RunCli, pv::RunUi, pv::EnsureCliConsole, pv::HideConsole};
  return pv::RunFaces(*cmd, faces, stderr);
}
