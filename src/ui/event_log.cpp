/*
 * Holds cleaned lines in arrival order plus a count per distinct line, so duplicate checks and
 * Contains are map lookups; Trim keeps both in step.
 */
#include "ui/event_log.h"

#include "base/safe_text.h"

namespace pv {

std::string LogLine(std::string_view line) { return EchoText(line, kMaxLogLineChars); }

bool EventLog::AppendUnique(const std::string& line) {
  std::string clean = LogLine(line);
  if (counts_.count(clean) != 0) return false;
  lines_.push_back(clean);
  ++counts_[clean];
  Trim();
  return true;
}

void EventLog::Append(const std::string& line) {
  std::string clean = LogLine(line);
  lines_.push_back(clean);
  ++counts_[clean];
}

void EventLog::Trim() {
  while (lines_.size() > kMaxLines) {
    auto it = counts_.find(lines_.front());
    // A line added twice through Append stays counted until its last copy is dropped.
    if (it != counts_.end() && --it->second == 0) counts_.erase(it);
    lines_.pop_front();
  }
}

}  // namespace pv
