#pragma once
// Command-line options in the conventions people know from Go programs:
// "-name value", "-name=value" or the same with two dashes; a boolean is
// switched on by its bare name and set with "-name=false"; "--" or the first
// argument that is not an option ends the options. The usage listing and the
// error messages follow the same conventions byte for byte, so scripts and
// support notes written for earlier versions of the program still match.
//
// Parse never prints and never exits: it returns what should be written to
// standard error and the exit status, and the entry acts on them.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/duration.h"

namespace pv {

/// What FlagSet::Parse found.
struct FlagParseResult {
  enum class Kind { kParsed, kHelp, kError };
  Kind kind = Kind::kParsed;
  /// Text for standard error: empty after a successful parse, the usage
  /// listing after -h/-help, the error message and the usage listing after
  /// an error.
  std::string output;
  /// Arguments after the options (after "--" or from the first argument
  /// that is not an option).
  std::vector<std::string> args;

  /// 0 after a successful parse or a help request, 2 after an error.
  int ExitCode() const { return kind == Kind::kError ? 2 : 0; }
};

class FlagSet {
 public:
  /// `program` is shown in the usage listing's first line
  /// ("Usage of ./pathvigil:"); an empty one gives "Usage:".
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Registration binds an option to a variable, which receives the default
  // at once and the parsed value later. A help text may name the value in
  // back quotes ("read `file`"): that word then stands in for the type word
  // in the listing. Names must be unique.
  void StringVar(std::string* target, std::string name, std::string value, std::string help);
  /// A value above `max` is refused as out of range.
  void Int64Var(int64_t* target, std::string name, int64_t value, std::string help,
                int64_t max = std::numeric_limits<int64_t>::max());
  void DurationVar(Duration* target, std::string name, Duration value, std::string help);
  void BoolVar(bool* target, std::string name, bool value, std::string help);

  /// Parses the arguments that follow the program name.
  FlagParseResult Parse(const std::vector<std::string>& args);

  /// "Usage of <program>:\n" followed by Defaults().
  std::string Usage() const;
  /// One entry per option in name order: "  -name type\n    \thelp
  /// (default v)\n"; a one-letter boolean keeps its help on the same line.
  std::string Defaults() const;

 private:
  using Target = std::variant<std::string*, int64_t*, Duration*, bool*>;
  struct Flag {
    std::string name;
    std::string help;
    std::string defValue;  // the default in its text form
    Target target;
    int64_t maxInt = std::numeric_limits<int64_t>::max();  // integers only
  };

  void Add(Flag flag);
  const Flag* Find(std::string_view name) const;
  /// Sets the flag's variable from `value` (a boolean without one becomes
  /// true); the error text when the value does not fit the flag.
  static std::optional<std::string> Store(const Flag& flag, const std::string& name,
                                          const std::optional<std::string>& value);

  std::string program_;
  std::vector<Flag> flags_;  // registration order
};

/// A string quoted as Go's %q verb prints it: double quotes, backslash
/// escapes for quotes, backslashes and non-printable characters, \x.. for
/// bytes that are not valid UTF-8.
std::string QuoteGo(std::string_view s);

}  // namespace pv
