/*
 * Tests browser lookup on Linux and the process wrapper. PATH points at two scratch folders
 * holding small shell scripts, and PATHVIGIL_BROWSER is overridden. Real sh and sleep processes
 * are used to check Exited and End.
 */
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "ui/browser_launch.h"
#include "testing/env_override.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pv::testing::EnvOverride;

class BrowserFindTest : public ::testing::Test {
 protected:
  // Each test gets folders a and b under a per-process name; the table test reruns TearDown and
  // SetUp so that each case starts empty.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pv-find-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Program(const std::string& sub, const std::string& name, bool executable = true) {
    fs::path p = dir_ / sub / name;
    std::ofstream(p) << "#!/bin/sh\n";
    // owner_all includes execute, so access with X_OK passes; the read-write file exists but is
    // not executable.
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return p.string();
  }
  std::string Path(const std::string& sub) const { return (dir_ / sub).string(); }

  fs::path dir_;
};

TEST_F(BrowserFindTest, ChromiumFamilyFirstThenFirefoxOnPath) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // folder, name
    std::string want;                                        // folder/name, "" = not found
  };
  // The order goes by name first, then by PATH folder: chromium in b beats firefox in a, and a
  // wins only when the same name is in both folders.
  const Case cases[] = {
      {"chromium before firefox", {{"a", "firefox"}, {"b", "chromium"}}, "b/chromium"},
      {"chrome before firefox", {{"a", "firefox"}, {"a", "google-chrome-stable"}}, "a/google-chrome-stable"},
      {"firefox alone", {{"b", "firefox"}}, "b/firefox"},
      {"the first folder of PATH wins", {{"a", "chromium"}, {"b", "chromium"}}, "a/chromium"},
      {"nothing", {}, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    TearDown();
    SetUp();
    for (const auto& [sub, name] : tc.files) Program(sub, name);
    EnvOverride p("PATH", Path("a") + ":" + Path("b"));
    // An empty value makes FindBrowser skip the chosen-program branch.
    EnvOverride b("PATHVIGIL_BROWSER", "");
    auto found = FindBrowser();
    if (tc.want.empty()) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(found->Path, (dir_ / tc.want).string());
    EXPECT_EQ(found->Kind, tc.want.ends_with("firefox") ? BrowserKind::Firefox : BrowserKind::Chromium);
  }
}

// A value with a slash is taken as a path, not searched for, so it wins over chromium on PATH. A
// missing or non-executable path fails instead of falling back to the list.
TEST_F(BrowserFindTest, PathvigilBrowserNamesTheProgram) {
  Program("a", "chromium");
  std::string mine = Program("b", "my-browser");
  EnvOverride p("PATH", Path("a"));
  {
    EnvOverride b("PATHVIGIL_BROWSER", mine);
    auto found = FindBrowser();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Path, mine);
  }
  {
    EnvOverride b("PATHVIGIL_BROWSER", (dir_ / "b" / "missing").string());
    EXPECT_FALSE(FindBrowser());
  }
  {
    EnvOverride b("PATHVIGIL_BROWSER", Program("b", "not-executable", false));
    EXPECT_FALSE(FindBrowser());
  }
}

TEST(BrowserProcessTest, SeesTheEndAndEndsWhatRuns) {
  auto quick = BrowserProcess::Start("/bin/sh", {"-c", "exit 0"});
  ASSERT_TRUE(quick);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!(*quick)->Exited() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE((*quick)->Exited());

  // sleep 30 is still running when it is checked, and End with a 2 s grace must have ended it by
  // the time End returns.
  auto slow = BrowserProcess::Start("/bin/sleep", {"30"});
  ASSERT_TRUE(slow);
  EXPECT_FALSE((*slow)->Exited());
  (*slow)->End(2s);
  EXPECT_TRUE((*slow)->Exited());

  EXPECT_FALSE(BrowserProcess::Start("/nonexistent/browser", {}));
}

}  // namespace
}  // namespace pv
