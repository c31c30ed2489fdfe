/*
 * Tests FlagSet and QuoteGo against fixed expected text. Vars builds a set with one option of each
 * type, and every case gets a fresh one. The usage listing, parsed values, remaining arguments,
 * exit codes and error messages are compared as whole strings.
 */
#include "console/flags.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pv {
namespace {

using namespace std::chrono_literals;
using Kind = FlagParseResult::Kind;

// A set with one option of each type, as a small program would register.
struct Vars {
  std::string name;
  int64_t count = 0;
  Duration every{0};
  bool verbose = false;
  bool keep = true;
  // Declared after the variables so they are constructed first. Registration then writes each
  // default into its variable, so every's 2 s default replaces its initializer.
  FlagSet set{"prog"};
  Vars() {
    set.StringVar(&name, "name", "", "who to greet");
    set.Int64Var(&count, "count", 0, "how many");
    set.DurationVar(&every, "every", 2s, "pause between");
    set.BoolVar(&verbose, "verbose", false, "talk more");
    set.BoolVar(&keep, "keep", true, "keep going");
  }
};

// Sorted by name. count, name and verbose have zero defaults and show no "(default ...)", while
// every and keep do.
constexpr const char* kUsage =
    "Usage of prog:\n"
    "  -count int\n    \thow many\n"
    "  -every duration\n    \tpause between (default 2s)\n"
    "  -keep\n    \tkeep going (default true)\n"
    "  -name string\n    \twho to greet\n"
    "  -verbose\n    \ttalk more\n";

TEST(FlagSet, UsageListsOptionsByNameWithTypesAndNonZeroDefaults) {
  Vars v;
  EXPECT_EQ(v.set.Usage(), kUsage);
}

TEST(FlagSet, UsageLayoutRules) {
  std::string s;
  int64_t n = 0;
  bool b = false;
  Duration d{0};
  // An empty program name, a help text with a line break, a back-quoted value name, a one-letter
  // boolean and a zero duration each exercise one branch of Defaults. The string default also
  // shows its inner quotes escaped.
  FlagSet set("");
  set.StringVar(&s, "greeting", "hi \"you\"", "text to print\nsecond line");
  set.Int64Var(&n, "n", -3, "number of `items` to read");
  set.BoolVar(&b, "x", false, "one-letter switch");
  set.DurationVar(&d, "zero", 0s, "zero default is not shown");
  EXPECT_EQ(set.Usage(),
            "Usage:\n"
            "  -greeting string\n    \ttext to print\n    \tsecond line (default \"hi \\\"you\\\"\")\n"
            "  -n items\n    \tnumber of items to read (default -3)\n"
            "  -x\tone-letter switch\n"
            "  -zero duration\n    \tzero default is not shown\n");
}

TEST(FlagSet, ParsesValues) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    int64_t count;
    Duration every;
    bool verbose;
    bool keep;
    std::vector<std::string> rest;
  };
  // Each case gives the values all five variables must hold and the arguments left after the
  // options. Fields a case does not touch show the registered defaults.
  const Case cases[] = {
      {{}, "", 0, 2s, false, true, {}},
      {{"-name", "x"}, "x", 0, 2s, false, true, {}},
      {{"--name", "x"}, "x", 0, 2s, false, true, {}},
      {{"-name=x"}, "x", 0, 2s, false, true, {}},
      {{"--name=a=b"}, "a=b", 0, 2s, false, true, {}},
      {{"-name="}, "", 0, 2s, false, true, {}},
      {{"-name", "-count"}, "-count", 0, 2s, false, true, {}},
      {{"-count", "42"}, "", 42, 2s, false, true, {}},
      {{"-count=-7"}, "", -7, 2s, false, true, {}},
      {{"-count", "0x1F"}, "", 31, 2s, false, true, {}},
      {{"-count", "017"}, "", 15, 2s, false, true, {}},
      {{"-count", "0b101"}, "", 5, 2s, false, true, {}},
      {{"-count", "1_000"}, "", 1000, 2s, false, true, {}},
      {{"-count", "-9223372036854775808"}, "", INT64_MIN, 2s, false, true, {}},
      {{"-every", "1h30m"}, "", 0, 90min, false, true, {}},
      {{"-every=250ms"}, "", 0, 250ms, false, true, {}},
      {{"-verbose"}, "", 0, 2s, true, true, {}},
      {{"--verbose=true"}, "", 0, 2s, true, true, {}},
      {{"-keep=false"}, "", 0, 2s, false, false, {}},
      {{"-keep=0"}, "", 0, 2s, false, false, {}},
      {{"-keep=F"}, "", 0, 2s, false, false, {}},
      {{"-keep=FALSE", "-keep=T"}, "", 0, 2s, false, true, {}},
      // A boolean never takes the next argument: it ends the options.
      {{"-keep", "false", "-verbose"}, "", 0, 2s, false, true, {"false", "-verbose"}},
      {{"-verbose", "--", "-keep=false"}, "", 0, 2s, true, true, {"-keep=false"}},
      {{"run", "-verbose"}, "", 0, 2s, false, true, {"run", "-verbose"}},
      {{"-", "-verbose"}, "", 0, 2s, false, true, {"-", "-verbose"}},
      // The last occurrence wins.
      {{"-count=1", "-count=2"}, "", 2, 2s, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A fresh set per case, so values from an earlier case cannot leak in.
    Vars v;
    FlagParseResult r = v.set.Parse(c.args);
    // ASSERT stops the case on a failed parse and prints its output before the field checks run.
    ASSERT_EQ(r.kind, Kind::kParsed) << r.output;
    EXPECT_EQ(r.ExitCode(), 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(v.name, c.name);
    EXPECT_EQ(v.count, c.count);
    EXPECT_EQ(v.every, c.every);
    EXPECT_EQ(v.verbose, c.verbose);
    EXPECT_EQ(v.keep, c.keep);
    EXPECT_EQ(r.args, c.rest);
  }
}

// "-help=1" shows that the value is ignored. The last list shows that help is taken as soon as
// parsing reaches it, before the unknown -nosuch.
TEST(FlagSet, HelpPrintsUsageAndExitsZero) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-h"}, {"-help"}, {"--help"}, {"--h"}, {"-help=1"}, {"-verbose", "-h", "-nosuch"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Vars v;
    FlagParseResult r = v.set.Parse(args);
    EXPECT_EQ(r.kind, Kind::kHelp);
    EXPECT_EQ(r.ExitCode(), 0);
    EXPECT_EQ(r.output, kUsage);
  }
}

TEST(FlagSet, ErrorsPrintMessageThenUsageAndExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-nosuch"}, "flag provided but not defined: -nosuch"},
      {{"--nosuch=1"}, "flag provided but not defined: -nosuch"},
      {{"-every=abc"}, "invalid value \"abc\" for flag -every: parse error"},
      {{"-every", "5"}, "invalid value \"5\" for flag -every: parse error"},
      {{"-every", "1x"}, "invalid value \"1x\" for flag -every: parse error"},
      {{"-count", "notanint"}, "invalid value \"notanint\" for flag -count: parse error"},
      {{"-count", "1.5"}, "invalid value \"1.5\" for flag -count: parse error"},
      {{"-count", "08"}, "invalid value \"08\" for flag -count: parse error"},
      {{"-count", "1__0"}, "invalid value \"1__0\" for flag -count: parse error"},
      {{"-count", "_1"}, "invalid value \"_1\" for flag -count: parse error"},
      {{"-count="}, "invalid value \"\" for flag -count: parse error"},
      {{"-count", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -count: value out of range"},
      {{"-count", "-9223372036854775809"}, "invalid value \"-9223372036854775809\" for flag -count: value out of range"},
      {{"-count", "99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -count: value out of range"},
      {{"-count", "tab\there"}, "invalid value \"tab\\there\" for flag -count: parse error"},
      {{"-count", "\xff\xc2\xa0\xe2\x80\x94"}, "invalid value \"\\xff\\u00a0\xe2\x80\x94\" for flag -count: parse error"},
      {{"-keep=maybe"}, "invalid boolean value \"maybe\" for -keep: parse error"},
      {{"-keep=yes"}, "invalid boolean value \"yes\" for -keep: parse error"},
      {{"-count"}, "flag needs an argument: -count"},
      {{"-name"}, "flag needs an argument: -name"},
      {{"---name"}, "bad flag syntax: ---name"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Vars v;
    FlagParseResult r = v.set.Parse(c.args);
    EXPECT_EQ(r.kind, Kind::kError);
    EXPECT_EQ(r.ExitCode(), 2);
    // Every error output is the message, a line break and the full usage listing.
    EXPECT_EQ(r.output, c.message + "\n" + kUsage);
  }
}

TEST(QuoteGo, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"caf\xc3\xa9 \xe2\x80\x94 \xe2\x80\xa6", "\"caf\xc3\xa9 \xe2\x80\x94 \xe2\x80\xa6\""},
      {"\xc2\x85\xe2\x80\x8b\xef\xbb\xbf", "\"\\u0085\\u200b\\ufeff\""},
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
      {"\xf0\x9f\x8e\x99", "\"\xf0\x9f\x8e\x99\""},
      {"\xc3", "\"\\xc3\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteGo(c.in), c.want) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace pv
