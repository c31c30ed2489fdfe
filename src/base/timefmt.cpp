#include "base/timefmt.h"

#include <cstdio>
#include <ctime>

#include "base/platform.h"

namespace pv {
namespace {

struct tm localTm(TimePoint t, long* utcOffset = nullptr) {
  time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  return LocalTime(secs, utcOffset);
}

}  // namespace

std::string FormatLocal(TimePoint t, const char* layout) {
  struct tm tm = localTm(t);
  char buf[128];
  size_t n = strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

std::string FormatClock(TimePoint t) { return FormatLocal(t, "%H:%M:%S"); }

std::string FormatRFC3339(TimePoint t) {
  long off = 0;
  struct tm tm = localTm(t, &off);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + buf;
}

}  // namespace pv
