#include "ui/open_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in xdg-open first on PATH: a real program that writes the
// arguments it was given, one per line, so the test sees what was started.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pv-open-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    out_ = dir_ / "args.txt";
    fs::path script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out_.string()
                          << ".tmp'\nmv '" << out_.string() << ".tmp' '" << out_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    oldPath_ = old ? old : "";
    setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // The recorded arguments, waiting up to 10 s for the child to write them.
  std::string Recorded() {
    for (int i = 0; i < 1000 && !fs::exists(out_); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  fs::path out_;
  std::string oldPath_;
};

TEST_F(FakeOpener, PathIsOneArgumentNeverShellText) {
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"/tmp/report dir/pathvigil-1.html", "/tmp/report dir/pathvigil-1.html\n"},
      {"/tmp/a;touch x$(id)`id`.html", "/tmp/a;touch x$(id)`id`.html\n"},
      {"-x.html", "./-x.html\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove(out_);
    OpenFile(c.path);
    EXPECT_EQ(Recorded(), c.want);
  }
}

}  // namespace
}  // namespace pv
