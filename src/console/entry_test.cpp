/*
 * Checks how RunFaces chooses between the window face and the console face and what it reports,
 * using fake faces that record every call. Recorder supplies the four callables RunFaces gets.
 * Each one appends a token to a single string, so a whole call sequence compares as text, and the
 * two face callables return the Status the case sets. A temporary file stands in for standard
 * error and is read back after each run.
 */
#include "console/entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace pv {
namespace {

using namespace std::chrono_literals;

// Faces that record what the entry called, in order, and answer as told.
struct Recorder {
  // Tokens in call order, each followed by a space. The face tokens carry the wait and list
  // arguments and the output directory.
  std::string calls;
  Status ui;
  Status cli;
  EntryFaces Faces() {
    return EntryFaces{
        [this](const Options& o, bool wait, bool list) {
          calls += "cli(" + std::string(wait ? "wait" : "nowait") + "," + (list ? "list" : "nolist") + "," +
                   o.OutDir + ") ";
          return cli;
        },
        [this](const Options& o) {
          calls += "ui(" + o.OutDir + ") ";
          return ui;
        },
        [this] { calls += "ensure "; },
        [this] { calls += "hide "; },
    };
  }
};

std::string ReadAll(std::FILE* f) {
  // RunFaces leaves the file position after what it wrote; without the rewind, fread would start
  // at the end and return nothing.
  std::rewind(f);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(RunFaces, ChoosesFaceAndReports) {
  struct Case {
    const char* name;
    bool cli, list, wait;
    Status ui, console;
    std::string calls;
    int code;
    std::string err;
  };
  Status ok;
  Status uiFail = Fail("web view failed to start");
  Status runFail = FailWrap("write report: ", Error("disk full"));
  const Case cases[] = {
      {"window runs", false, false, true, ok, ok, "hide ui(r) ", 0, ""},
      {"window fails, console runs", false, false, true, uiFail, ok, "hide ui(r) ensure cli(wait,nolist,r) ", 0,
       "UI error: web view failed to start\nFalling back to console mode.\n\n"},
      {"window fails, console without waiting fails", false, false, false, uiFail, runFail,
       "hide ui(r) ensure cli(nowait,nolist,r) ", 1,
       "UI error: web view failed to start\nFalling back to console mode.\n\nError: write report: disk full\n"},
      {"cli", true, false, true, ok, ok, "ensure cli(wait,nolist,r) ", 0, ""},
      {"cli without waiting", true, false, false, ok, ok, "ensure cli(nowait,nolist,r) ", 0, ""},
      {"list alone is the console face", false, true, true, ok, ok, "ensure cli(wait,list,r) ", 0, ""},
      {"cli fails", true, false, true, ok, runFail, "ensure cli(wait,nolist,r) ", 1,
       "Error: write report: disk full\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine cmd;
    cmd.options.Interval = 2s;
    cmd.options.OutDir = "r";
    cmd.cli = c.cli;
    cmd.list = c.list;
    cmd.wait = c.wait;
    // The second Status answers the window face and the third answers the console face, taken from
    // the case's ui and console fields.
    Recorder rec{"", c.ui, c.console};
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    int code = RunFaces(cmd, rec.Faces(), err);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(rec.calls, c.calls);
    EXPECT_EQ(ReadAll(err), c.err);
    std::fclose(err);
  }
}

}  // namespace
}  // namespace pv
