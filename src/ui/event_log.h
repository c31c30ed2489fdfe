#pragma once
// The window's event log: text lines, each held once, the newest kMaxLines
// kept. It spans monitoring runs and is never cleared.

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace pv {

class EventLog {
 public:
  static constexpr size_t kMaxLines = 500;

  /// Adds line at the end unless a line with the same bytes is held; then
  /// drops the oldest lines beyond kMaxLines. True when the line was added.
  bool AppendUnique(const std::string& line);
  /// Adds line at the end without the duplicate check and without trimming
  /// (the list may exceed kMaxLines until the next AppendUnique).
  void Append(const std::string& line);
  bool Contains(const std::string& line) const { return counts_.count(line) != 0; }
  std::vector<std::string> Lines() const { return {lines_.begin(), lines_.end()}; }
  size_t Size() const { return lines_.size(); }

 private:
  void trim();

  std::deque<std::string> lines_;
  // How often each held line occurs in lines_: 1 for every line added
  // through AppendUnique, possibly more for lines added through Append.
  std::unordered_map<std::string, size_t> counts_;
};

}  // namespace pv
