/*
 * Linux versions of the platform facts: HOME or the passwd entry for the home folder, slash-joined
 * paths, inet_pton address checks, argv taken as already UTF-8, and whole-file reads through a
 * descriptor held by UniqueFd.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/unique_fd_linux.h"
#include "base/platform.h"

namespace pv {

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeDir() {
  std::string home = GetEnv("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* out = nullptr;
  char buf[4096];
  // When HOME is unset or empty, the real user's passwd entry is used; if the 4096-byte buffer is
  // too small for that entry, getpwuid_r fails and the result is empty.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return {};
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  // dir is not empty here, so back() is defined; a slash already at the end is not doubled.
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

bool IsIPLiteral(std::string_view text) {
  std::string s(text);
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

std::vector<std::string> CommandLineUtf8(int argc, char** argv) { return {argv, argv + argc}; }

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

Result<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.Get(), buf, sizeof buf);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(fmt::format("read {}: {}", path, std::strerror(errno)));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::tm LocalTime(std::time_t secs, long* utcOffsetSeconds) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_gmtoff is the glibc field giving seconds east of UTC.
  if (utcOffsetSeconds) *utcOffsetSeconds = tm.tm_gmtoff;
  return tm;
}

}  // namespace pv
