#include "share/clipboard.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pv {
namespace {

using pv::testing::TempDir;

// Points PATH at one folder for the life of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& dir) {
    const char* old = getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("PATH", dir.c_str(), 1);
  }
  ~ScopedPath() {
    if (had_)
      setenv("PATH", old_.c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  bool had_ = false;
  std::string old_;
};

// A stand-in clipboard program: records its arguments (one a line) and its
// standard input, then exits with `code`, or stays running when `linger`
// (as xclip does while it owns the selection) after recording its pid.
void WriteFakeProgram(const TempDir& dir, const std::string& name, int code, bool linger = false) {
  std::string script = "#!/bin/sh\n";
  script += "printf '%s\\n' \"$@\" > '" + dir.File(name + ".argv") + "'\n";
  script += "/bin/cat > '" + dir.File(name + ".text") + "'\n";
  if (linger) {
    script += "echo $$ > '" + dir.File(name + ".pid") + "'\n";
    script += "exec /bin/sleep 30\n";
  }
  script += "exit " + std::to_string(code) + "\n";
  dir.Write(name, script);
  chmod(dir.File(name).c_str(), 0755);
}

struct FakeProgram {
  const char* name;
  int code;
};

struct ClipboardCase {
  const char* label;
  std::vector<FakeProgram> programs;
  const char* usedProgram;   // which one must have received the text; "" for none
  const char* wantArgv;      // its arguments, one a line
  const char* wantError;     // "" for success
};

const ClipboardCase kCases[] = {
    {.label = "xclip alone",
     .programs = {{"xclip", 0}},
     .usedProgram = "xclip",
     .wantArgv = "-selection\nclipboard\n",
     .wantError = ""},
    {.label = "wl-copy first",
     .programs = {{"wl-copy", 0}, {"xclip", 0}, {"xsel", 0}},
     .usedProgram = "wl-copy",
     .wantArgv = "\n",
     .wantError = ""},
    {.label = "xsel alone",
     .programs = {{"xsel", 0}},
     .usedProgram = "xsel",
     .wantArgv = "--clipboard\n--input\n",
     .wantError = ""},
    {.label = "failing wl-copy passes to xclip",
     .programs = {{"wl-copy", 1}, {"xclip", 0}},
     .usedProgram = "xclip",
     .wantArgv = "-selection\nclipboard\n",
     .wantError = ""},
    {.label = "only a failing program",
     .programs = {{"xsel", 3}},
     .usedProgram = "",
     .wantArgv = "",
     .wantError = "xsel: exit status 3"},
    {.label = "no program at all",
     .programs = {},
     .usedProgram = "",
     .wantArgv = "",
     .wantError = "no clipboard program found (install wl-clipboard, xclip or xsel)"},
};

TEST(CopyToClipboard, PicksTheFirstWorkingProgram) {
  const std::string text = "https://share.example/diag/t\xC3\xB6ken \xE2\x80\x94 ok";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const auto& p : c.programs) WriteFakeProgram(dir, p.name, p.code);
    Status s;
    {
      ScopedPath path(dir.Path());
      s = CopyToClipboard(text);
    }
    if (*c.wantError) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), c.wantError);
    } else {
      ASSERT_TRUE(s) << s.error().Message();
      EXPECT_EQ(dir.Read(std::string(c.usedProgram) + ".text"), text);
      EXPECT_EQ(dir.Read(std::string(c.usedProgram) + ".argv"), c.wantArgv);
    }
    // Programs after the one that took the text were never started.
    bool after = false;
    for (const auto& p : c.programs) {
      if (after) {
        EXPECT_FALSE(std::filesystem::exists(dir.File(std::string(p.name) + ".text"))) << p.name;
      }
      if (std::string(p.name) == c.usedProgram) after = true;
    }
  }
}

TEST(CopyToClipboard, LargeTextArrivesWhole) {
  TempDir dir;
  WriteFakeProgram(dir, "xclip", 0);
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i) + "\n";  // well past a pipe's 64 KiB
  ScopedPath path(dir.Path());
  ASSERT_TRUE(CopyToClipboard(text));
  EXPECT_EQ(dir.Read("xclip.text"), text);
}

TEST(CopyToClipboard, ProgramThatStaysRunningDoesNotBlock) {
  TempDir dir;
  WriteFakeProgram(dir, "xclip", 0, /*linger=*/true);
  Status s;
  {
    ScopedPath path(dir.Path());
    s = CopyToClipboard("link");
  }
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(dir.Read("xclip.text"), "link");
  // The stand-in records its pid after reading the text; wait for it (bounded)
  // and end it ourselves.
  std::string pid;
  for (int i = 0; i < 100 && pid.empty(); ++i) {
    pid = dir.Read("xclip.pid");
    if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(kill(static_cast<pid_t>(std::stol(pid)), SIGTERM), 0);
}

}  // namespace
}  // namespace pv
