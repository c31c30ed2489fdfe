#include "base/timefmt.h"

#include <cstdio>
#include <ctime>

#include "base/local_time_cache.h"
#include "base/platform.h"

namespace pv {
namespace {

struct tm LocalTm(TimePoint t) {
  time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  return LocalTime(secs, nullptr);
}

}  // namespace

std::string FormatLocal(TimePoint t, const char* layout) {
  struct tm tm = LocalTm(t);
  char buf[128];
  size_t n = strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

std::string FormatClock(TimePoint t) { return FormatLocal(t, "%H:%M:%S"); }

std::string FormatRFC3339(TimePoint t) {
  // The same writer as the report's timeline, so that every RFC 3339 time
  // the program writes reads alike.
  LocalTimeCache clock;
  char buf[kTimeRoom];
  return std::string(buf, clock.PutRFC3339(buf, t));
}

}  // namespace pv
