/*
 * Checks the browser command lines, the profile folder, the random tokens and the assembly of the
 * served page. The Firefox argument list is pinned down exactly, while for Chromium only the first
 * argument's place and the presence of some options are checked. The profile test makes a real
 * folder in the temporary folder and checks it is gone once the object's scope ends.
 */
#include "ui/browser_launch.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ui/browser_face.h"
#include "ui/random_token.h"

namespace pv {
namespace {

TEST(BrowserLaunchTest, ChromiumFamilyOpensAnAppWindowOfItsOwnProfile) {
  auto args = AppWindowArgs({"/usr/bin/chromium", BrowserKind::Chromium}, "http://127.0.0.1:5/#token=t", "/tmp/p");
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], "--app=http://127.0.0.1:5/#token=t");
  // Only presence is checked for these; their order among the rest may change.
  for (const char* want : {"--user-data-dir=/tmp/p", "--window-size=680,760", "--no-first-run",
                           "--disable-extensions", "--disable-background-timer-throttling"}) {
    EXPECT_NE(std::find(args.begin(), args.end(), want), args.end()) << want;
  }
}

TEST(BrowserLaunchTest, FirefoxGetsAPlainWindowOfAPrivateProfile) {
  auto args = AppWindowArgs({"/usr/bin/firefox", BrowserKind::Firefox}, "http://127.0.0.1:5/#token=t", "/tmp/p");
  EXPECT_EQ(args, (std::vector<std::string>{"-no-remote", "-new-instance", "-profile", "/tmp/p", "-width", "680",
                                            "-height", "760", "http://127.0.0.1:5/#token=t"}));
}

TEST(BrowserLaunchTest, KindByFileName) {
  EXPECT_EQ(KindOf("/usr/lib/firefox-esr/firefox-esr"), BrowserKind::Firefox);
  EXPECT_EQ(KindOf("/usr/bin/firefox"), BrowserKind::Firefox);
  // Only the file name decides: a folder named after Firefox does not make the program Firefox.
  EXPECT_EQ(KindOf("/opt/firefox-dir/chromium"), BrowserKind::Chromium);
  EXPECT_EQ(KindOf("C:/Program Files (x86)/Microsoft/Edge/Application/msedge.exe"), BrowserKind::Chromium);
}

TEST(BrowserLaunchTest, WindowsArgumentsQuoteAsTheRuntimeReadsThem) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"C:\\Program Files\\Edge\\", "\"C:\\Program Files\\Edge\\\\\""},
      {"a\\b", "a\\b"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"--app=http://127.0.0.1:5/#token=ab", "--app=http://127.0.0.1:5/#token=ab"},
  };
  for (const auto& tc : cases) EXPECT_EQ(QuoteWindowsArg(tc.in), tc.want) << tc.in;
}

TEST(BrowserLaunchTest, ProfileIsPrivateAndRemoved) {
  std::string path;
  {
    auto p = TempProfile::Create({"/usr/bin/firefox", BrowserKind::Firefox});
    ASSERT_TRUE(p) << p.error().Message();
    path = (*p)->Path();
    namespace fs = std::filesystem;
    ASSERT_TRUE(fs::is_directory(path));
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ifstream prefs(fs::path(path) / "user.js");
    std::string text((std::istreambuf_iterator<char>(prefs)), {});
    EXPECT_NE(text.find("\"browser.shell.checkDefaultBrowser\", false"), std::string::npos);
    // A file inside shows that removal takes the folder's contents too, not just an empty folder.
    std::ofstream(fs::path(path) / "Local State") << "{}";  // as a browser leaves it
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BrowserLaunchTest, TokensAreFreshHex) {
  auto a = RandomHex(32);
  auto b = RandomHex(32);
  ASSERT_TRUE(a && b);
  // 32 random bytes give 64 lowercase hex digits.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(BrowserLaunchTest, ServedPageBindsFirstAndCarriesTheWindowTitle) {
  std::string page = "<!DOCTYPE html>\n<html><head>\n<title>Tessivane Pathvigil</title></head>"
                     "<body><script>window.scan();</script></body></html>";
  // The binding script must come first in head, ahead of the page's own scripts, and the title's
  // text is replaced with the given one.
  std::string served = ServedPage(page, "BIND();\n", "Tessivane Pathvigil v1.3.1");
  EXPECT_EQ(served, "<!DOCTYPE html>\n<html><head>\n<script>\nBIND();\n</script>\n\n"
                    "<title>Tessivane Pathvigil v1.3.1</title></head>"
                    "<body><script>window.scan();</script></body></html>");
}

}  // namespace
}  // namespace pv
