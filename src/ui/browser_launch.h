#pragma once
// Starting the browser that shows the browser face: which browser, its
// command line, its private profile folder, and its process.
//
// Finding the browser and running its process are platform files
// (browser_find_linux.cpp / _win32.cpp, browser_process_linux.cpp /
// _win32.cpp); the command line and the profile are the same everywhere.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace pv {

enum class BrowserKind {
  Chromium,  // Edge, Chrome, Chromium: an app window (--app=URL)
  Firefox,   // no app mode: a plain window of a private profile
};

struct BrowserProgram {
  std::string Path;  // UTF-8
  BrowserKind Kind = BrowserKind::Chromium;
};

/// PATHVIGIL_BROWSER when it is set (a program taking Chromium's options,
/// unless its file name names Firefox), otherwise the platform's choice:
/// on Linux chromium, chromium-browser, google-chrome, google-chrome-stable,
/// then firefox on PATH; on Windows Edge (App Paths, then its install
/// folders), then Chrome the same way.
Result<BrowserProgram> FindBrowser();

/// The kind of browser a program file is, by its name.
BrowserKind KindOf(const std::string& path);

/// Window size of the face, in pixels (the page is laid out for it).
inline constexpr int kFaceWidth = 680;
inline constexpr int kFaceHeight = 760;

/// The arguments (after the program) that open url in a window of its own,
/// with profileDir as the browser's whole profile: no first-run pages, no
/// extensions, no sync, and no throttling of the page's timers while the
/// window is hidden (the page's heartbeat tells the program it is open).
std::vector<std::string> AppWindowArgs(const BrowserProgram& browser, const std::string& url,
                                       const std::string& profileDir);

/// A private profile folder in the temporary folder, removed with the
/// object.
class TempProfile {
 public:
  static Result<std::unique_ptr<TempProfile>> Create(const BrowserProgram& browser);
  ~TempProfile();
  TempProfile(const TempProfile&) = delete;
  TempProfile& operator=(const TempProfile&) = delete;

  /// The folder, UTF-8.
  std::string Path() const;

 private:
  explicit TempProfile(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

/// A started browser. Destroying the object neither waits for nor ends the
/// process; End does.
class BrowserProcess {
 public:
  static Result<std::unique_ptr<BrowserProcess>> Start(const std::string& program,
                                                       const std::vector<std::string>& args);
  virtual ~BrowserProcess() = default;
  /// True once the process has ended (never blocks).
  virtual bool Exited() = 0;
  /// Asks the process to end, waits up to grace, then ends it by force and
  /// waits for it.
  virtual void End(Duration grace) = 0;
};

/// One argument quoted for a Windows command line as CommandLineToArgvW
/// and the C runtime read it back.
std::string QuoteWindowsArg(const std::string& arg);

}  // namespace pv
