#pragma once
// The program's command line: the nine options, their defaults and help
// texts, and the run options they settle.

#include <expected>
#include <string>

#include "base/options.h"

namespace pv {

/// A successfully parsed command line.
struct CommandLine {
  Options options;   // normalised
  bool wait = true;  // console face: keep scanning until a stream appears
  bool list = false; // console face: list the candidates and end
  bool cli = false;  // console face instead of the window
};

/// The program ends without a run: after -h/-help (code 0) or a
/// command-line error (code 2). `message` goes to standard error as is.
struct CommandLineExit {
  int code = 0;
  std::string message;
};

/// Parses argv (argv[0] is the program path shown in the usage listing)
/// and normalises the run options.
std::expected<CommandLine, CommandLineExit> ParseCommandLine(int argc, const char* const* argv);

}  // namespace pv
