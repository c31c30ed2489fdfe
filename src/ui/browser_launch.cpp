/*
 * Builds the command line and the private profile folder for the browser that shows the face, and
 * quotes single arguments for a Windows command line. KindOf picks the browser family from the
 * program's file name. AppWindowArgs uses that family to choose Firefox's options or Chromium's,
 * and takes the profile path that TempProfile::Create made. Create also writes Firefox's prefs
 * into the folder. The TempProfile object owns the folder: destroying it removes the folder with
 * everything the browser left in it.
 */
#include "ui/browser_launch.h"

#include <fstream>
#include <system_error>

#include "base/text.h"
#include "ui/random_token.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

// A fresh Firefox profile would otherwise greet the presenter with welcome
// and privacy pages, ask to become the default browser and phone home.
constexpr const char* kFirefoxPrefs =
    "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
    "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
    "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
    "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
    "user_pref(\"startup.homepage_welcome_url.additional\", \"\");\n"
    "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
    "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
    "user_pref(\"extensions.enabledScopes\", 1);\n"
    "user_pref(\"extensions.autoDisableScopes\", 15);\n"
    "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n"
    "user_pref(\"browser.tabs.warnOnClose\", false);\n";

// u8string gives the path's text as UTF-8 on every platform; copying its char8_t range yields a
// plain std::string.
std::string Utf8(const fs::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

BrowserKind KindOf(const std::string& path) {
  // Only the lowercased file name counts, so "/opt/firefox-dir/chromium" is Chromium. Any name
  // without "firefox" falls back to Chromium.
  std::string name = ToLowerAscii(Utf8(fs::path(std::u8string(path.begin(), path.end())).filename()));
  return name.find("firefox") != std::string::npos ? BrowserKind::Firefox : BrowserKind::Chromium;
}

std::vector<std::string> AppWindowArgs(const BrowserProgram& browser, const std::string& url,
                                       const std::string& profileDir) {
  if (browser.Kind == BrowserKind::Firefox) {
    // Firefox has no app window. -no-remote and -new-instance keep the URL from going to a Firefox
    // already running, so the window opens with this profile.
    return {"-no-remote", "-new-instance", "-profile", profileDir,
            "-width", std::to_string(kFaceWidth), "-height", std::to_string(kFaceHeight), url};
  }
  return {
      "--app=" + url,
      "--user-data-dir=" + profileDir,
      "--window-size=" + std::to_string(kFaceWidth) + "," + std::to_string(kFaceHeight),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-component-extensions-with-background-pages",
      "--disable-default-apps",
      "--disable-sync",
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
  };
}

Result<std::unique_ptr<TempProfile>> TempProfile::Create(const BrowserProgram& browser) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return Fail("temporary folder: " + ec.message());
  // At most four random names. A name already taken makes create_directory return false without an
  // error, and the loop tries another.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto suffix = RandomHex(8);
    if (!suffix) return Fail(suffix.error());
    fs::path dir = tmp / ("pathvigil-browser-" + *suffix);
    if (!fs::create_directory(dir, ec)) {
      if (ec) return Fail("profile folder: " + ec.message());
      continue;  // taken: another name
    }
    // Owned at once, so a failure below returns with the folder already removed by the destructor.
    std::unique_ptr<TempProfile> profile(new TempProfile(dir));
    // The profile holds the browser's cookies and storage for the page:
    // the presenter's alone.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (browser.Kind == BrowserKind::Firefox) {
      std::ofstream prefs(dir / "user.js", std::ios::binary);
      prefs << kFirefoxPrefs;
      // The stream's state after the write reports a failed open or a failed write alike.
      if (!prefs) return Fail("profile folder: cannot write user.js");
    }
    return profile;
  }
  return Fail("profile folder: no free name");
}

TempProfile::~TempProfile() {
  std::error_code ec;
  // The error-code overload never throws from the destructor; if removal fails, the folder stays
  // behind.
  fs::remove_all(dir_, ec);
}

std::string TempProfile::Path() const { return Utf8(dir_); }

std::string QuoteWindowsArg(const std::string& arg) {
  // A nonempty argument with no space, tab, newline, vertical tab or quote is passed as it is;
  // backslashes alone need no quoting. An empty argument becomes "" so it still counts as one
  // argument.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char ch : arg) {
    if (ch == '\\') {
      // Backslashes are only counted here: how many get written depends on whether a quote,
      // another character or the closing quote follows them.
      ++backslashes;
      continue;
    }
    if (ch == '"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
      out.push_back('"');
    } else {
      out.append(backslashes, '\\');
      out.push_back(ch);
    }
    backslashes = 0;
  }
  // Backslashes before the closing quote are doubled.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace pv
