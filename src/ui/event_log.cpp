#include "ui/event_log.h"

namespace pv {

bool EventLog::AppendUnique(const std::string& line) {
  if (Contains(line)) return false;
  Append(line);
  trim();
  return true;
}

void EventLog::Append(const std::string& line) {
  lines_.push_back(line);
  ++counts_[line];
}

void EventLog::trim() {
  while (lines_.size() > kMaxLines) {
    auto it = counts_.find(lines_.front());
    if (it != counts_.end() && --it->second == 0) counts_.erase(it);
    lines_.pop_front();
  }
}

}  // namespace pv
