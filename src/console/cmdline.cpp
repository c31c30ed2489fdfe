/*
 * Builds the flag set for the program's options and parses the arguments that follow the program
 * path. It returns either the settled command line, or the exit code and text from the flag
 * parser. Options are normalised only after a successful parse; the tests show an empty -out and a
 * non-positive -interval settled at that point.
 */
#include "console/cmdline.h"

#include <chrono>
#include <vector>

#include "console/flags.h"

namespace pv {

namespace {
constexpr int64_t kMaxPort = 65535;
}  // namespace

std::expected<CommandLine, CommandLineExit> ParseCommandLine(int argc, const char* const* argv) {
  using namespace std::chrono_literals;
  CommandLine cmd;
  Options& o = cmd.options;

  // argv[0] names the program in the usage listing; a missing one gives an empty name.
  FlagSet flags(argc > 0 && argv[0] ? argv[0] : "");
  flags.StringVar(&o.ManualHost, "host", "", "Manual harbor host (skip auto-detect)");
  // A TCP port is 16 bits: a larger number would reach the target cut to
  // its low bits, a different port from the one typed.
  flags.Int64Var(&o.ManualPort, "port", 0, "Manual harbor port", kMaxPort);
  flags.StringVar(&o.NPURL, "np", "", "Now Playing base URL (e.g. https://radio.example.org)");
  flags.DurationVar(&o.Interval, "interval", 2s, "Sample interval");
  flags.StringVar(&o.OutDir, "out", "", "Report output directory (default: Desktop/pathvigil-reports)");
  flags.BoolVar(&cmd.list, "list", false, "List candidate connections and exit");
  flags.BoolVar(&cmd.wait, "wait", true, "Wait for an encoder connection if none found yet");
  flags.DurationVar(&o.MaxDur, "duration", 0s, "Auto-stop after this long (e.g. 2h); 0 = until stopped");
  flags.BoolVar(&cmd.cli, "cli", false, "Force console mode instead of the Windows UI");

  std::vector<std::string> args;
  // Null entries become empty strings, so the parser is never handed a null pointer.
  for (int i = 1; i < argc; i++) args.emplace_back(argv[i] ? argv[i] : "");
  FlagParseResult res = flags.Parse(args);
  if (res.kind != FlagParseResult::Kind::kParsed) {
    return std::unexpected(CommandLineExit{res.ExitCode(), std::move(res.output)});
  }
  o = NormalizeOptions(o);
  return cmd;
}

}  // namespace pv
