/*
 * Drives ParseCommandLine through argument lists that lead to a run and lists that end the
 * program. It compares each field of the result, or the exit code and the full message. Parse puts
 * a fixed program path in front of the arguments, and Usage rebuilds the help listing the flag
 * parser prints, so the error cases compare the whole message. CommandLineTest pins HOME so that
 * the default report folder is predictable, and restores HOME afterwards.
 */
#include "console/cmdline.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

namespace pv {
namespace {

using namespace std::chrono_literals;

// The listing a user sees for -h, put together from the options' texts.
std::string Usage(const std::string& program) {
  // Each option's help text sits on its own line after a newline, four spaces and a tab, below the
  // option name and its value type.
  const char* kTab = "\n    \t";
  std::string s = "Usage of " + program + ":\n";
  // Options appear in alphabetical order, not in the order cmdline.cpp defines them.
  s += std::string("  -cli") + kTab + "Force console mode instead of the Windows UI\n";
  s += std::string("  -duration duration") + kTab + "Auto-stop after this long (e.g. 2h); 0 = until stopped\n";
  s += std::string("  -host string") + kTab + "Manual harbor host (skip auto-detect)\n";
  // The 2s and true defaults get a "(default …)" suffix; the zero, empty and false defaults of the
  // other options get none.
  s += std::string("  -interval duration") + kTab + "Sample interval (default 2s)\n";
  s += std::string("  -list") + kTab + "List candidate connections and exit\n";
  s += std::string("  -np string") + kTab + "Now Playing base URL (e.g. https://radio.example.org)\n";
  s += std::string("  -out string") + kTab + "Report output directory (default: Desktop/pathvigil-reports)\n";
  s += std::string("  -port int") + kTab + "Manual harbor port\n";
  s += std::string("  -wait") + kTab + "Wait for an encoder connection if none found yet (default true)\n";
  return s;
}

std::expected<CommandLine, CommandLineExit> Parse(std::vector<std::string> args) {
  // argv holds pointers into the strings of args, which is a by-value parameter and so lives until
  // ParseCommandLine returns.
  std::vector<const char*> argv{"./pathvigil"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// HOME decides the default report folder; each test sets its own.
class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = getenv("HOME")) oldHome_ = h, hadHome_ = true;
    // A fixed HOME makes the default report folder "/home/presenter/Desktop/pathvigil-reports", as
    // SettlesOptions expects.
    setenv("HOME", "/home/presenter", 1);
  }
  void TearDown() override {
    if (hadHome_) setenv("HOME", oldHome_.c_str(), 1);
    else unsetenv("HOME");
  }

 private:
  std::string oldHome_;
  bool hadHome_ = false;
};

TEST_F(CommandLineTest, SettlesOptions) {
  const std::string kDefaultOut = "/home/presenter/Desktop/pathvigil-reports";
  struct Case {
    std::vector<std::string> args;
    CommandLine want;
  };
  // The Options fields, in order, are host, port, Now Playing URL, interval, report folder and
  // duration.
  auto cmd = [](Options o, bool wait, bool list, bool cli) { return CommandLine{o, wait, list, cli}; };
  const Case cases[] = {
      // No arguments: the window face with the defaults.
      {{}, cmd({"", 0, "", 2s, kDefaultOut, 0s}, true, false, false)},
      {{"--host", "x"}, cmd({"x", 0, "", 2s, kDefaultOut, 0s}, true, false, false)},
      {{"-host=x"}, cmd({"x", 0, "", 2s, kDefaultOut, 0s}, true, false, false)},
      {{"-host", "stream.example.net", "-port", "8005"},
       cmd({"stream.example.net", 8005, "", 2s, kDefaultOut, 0s}, true, false, false)},
      // The highest port; 0 or less means no manual target.
      {{"-port=65535"}, cmd({"", 65535, "", 2s, kDefaultOut, 0s}, true, false, false)},
      {{"-port=-1"}, cmd({"", -1, "", 2s, kDefaultOut, 0s}, true, false, false)},
      // The Now Playing address stays as typed.
      {{"-np", "https://radio.example.org/"},
       cmd({"", 0, "https://radio.example.org/", 2s, kDefaultOut, 0s}, true, false, false)},
      {{"-cli", "-wait=false"}, cmd({"", 0, "", 2s, kDefaultOut, 0s}, false, false, true)},
      {{"-list"}, cmd({"", 0, "", 2s, kDefaultOut, 0s}, true, true, false)},
      {{"-duration", "2h"}, cmd({"", 0, "", 2s, kDefaultOut, 2h}, true, false, false)},
      {{"-duration", "0"}, cmd({"", 0, "", 2s, kDefaultOut, 0s}, true, false, false)},
      // An interval of zero or less becomes one second; any positive one stays.
      {{"-interval", "0"}, cmd({"", 0, "", 1s, kDefaultOut, 0s}, true, false, false)},
      {{"-interval=-5s"}, cmd({"", 0, "", 1s, kDefaultOut, 0s}, true, false, false)},
      {{"-interval", "250ms"}, cmd({"", 0, "", 250ms, kDefaultOut, 0s}, true, false, false)},
      {{"-interval", "1ns"}, cmd({"", 0, "", 1ns, kDefaultOut, 0s}, true, false, false)},
      {{"-out", ""}, cmd({"", 0, "", 2s, kDefaultOut, 0s}, true, false, false)},
      {{"-out", "reports"}, cmd({"", 0, "", 2s, "reports", 0s}, true, false, false)},
      // Everything after the first non-option argument is ignored.
      {{"-cli", "extra", "-list"}, cmd({"", 0, "", 2s, kDefaultOut, 0s}, true, false, true)},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE prints the argument list with any failure inside the loop, so the failing row
    // can be found.
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto got = Parse(c.args);
    // On an unexpected failure the parser's message is printed, and it names the bad flag.
    ASSERT_TRUE(got.has_value()) << got.error().message;
    const Options& o = got->options;
    const Options& w = c.want.options;
    // Fields are compared one by one, so Options and CommandLine need no equality operator, and a
    // failure names the field.
    EXPECT_EQ(o.ManualHost, w.ManualHost);
    EXPECT_EQ(o.ManualPort, w.ManualPort);
    EXPECT_EQ(o.NPURL, w.NPURL);
    EXPECT_EQ(o.Interval, w.Interval);
    EXPECT_EQ(o.OutDir, w.OutDir);
    EXPECT_EQ(o.MaxDur, w.MaxDur);
    EXPECT_EQ(got->wait, c.want.wait);
    EXPECT_EQ(got->list, c.want.list);
    EXPECT_EQ(got->cli, c.want.cli);
  }
}

TEST_F(CommandLineTest, NoHomeGivesRelativeReportFolder) {
  // SetUp has already saved the old HOME, so TearDown still restores it after this unset.
  unsetenv("HOME");
  auto got = Parse({});
  ASSERT_TRUE(got.has_value());
  // Without HOME the password database may still name a home folder.
  EXPECT_TRUE(got->options.OutDir == "pathvigil-reports" ||
              got->options.OutDir.ends_with("/Desktop/pathvigil-reports"))
      << got->options.OutDir;
}

TEST_F(CommandLineTest, EndsWithoutRun) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // before the usage listing
  };
  // Each message is followed by the usage listing: -h, -help and --help give the listing alone
  // with code 0, and errors give code 2.
  const Case cases[] = {
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-verbose"}, 2, "flag provided but not defined: -verbose\n"},
      {{"-interval=abc"}, 2, "invalid value \"abc\" for flag -interval: parse error\n"},
      {{"-port", "notanint"}, 2, "invalid value \"notanint\" for flag -port: parse error\n"},
      {{"-wait=nope"}, 2, "invalid boolean value \"nope\" for -wait: parse error\n"},
      {{"-duration"}, 2, "flag needs an argument: -duration\n"},
      // A port above 16 bits is refused rather than cut to its low bits.
      {{"-port=70000"}, 2, "invalid value \"70000\" for flag -port: value out of range\n"},
      {{"-port", "65536"}, 2, "invalid value \"65536\" for flag -port: value out of range\n"},
      // Each term is in range, their sum is not.
      {{"-duration=-9223372036854775808ns9223372036854775808ns"}, 2,
       "invalid value \"-9223372036854775808ns9223372036854775808ns\" for flag -duration: parse error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto got = Parse(c.args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, c.code);
    // Comparing the whole message catches a change to any help text as well as to the error line.
    EXPECT_EQ(got.error().message, c.message + Usage("./pathvigil"));
  }
}

TEST_F(CommandLineTest, UsageNamesTheProgramPath) {
  // A full path as argv[0] must appear unchanged in the usage heading, not cut down to the file
  // name.
  const char* argv[] = {"/opt/pathvigil/bin/pathvigil", "-h"};
  auto got = ParseCommandLine(2, argv);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, Usage("/opt/pathvigil/bin/pathvigil"));
}

}  // namespace
}  // namespace pv
