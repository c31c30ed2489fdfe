#pragma once
// The window's event log: text lines, each held once, the newest kMaxLines
// kept. It spans monitoring runs and is never cleared. Lines carry process,
// host and streamer names and the share service's answers, so every line
// is held as LogLine makes it: control characters replaced and the length
// bounded.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pv {

/// The most characters a log line keeps: 300, room for an event's prefix
/// and a message that quotes kEchoChars characters of a server's text.
inline constexpr size_t kMaxLogLineChars = 300;

/// line with its control characters replaced (SafeText), cut to
/// kMaxLogLineChars characters ending in "…".
std::string LogLine(std::string_view line);

class EventLog {
 public:
  static constexpr size_t kMaxLines = 500;

  /// Adds LogLine(line) at the end unless a line with the same bytes is
  /// held; then drops the oldest lines beyond kMaxLines. True when the line
  /// was added.
  bool AppendUnique(const std::string& line);
  /// Adds LogLine(line) at the end without the duplicate check and without
  /// trimming (the list may exceed kMaxLines until the next AppendUnique).
  void Append(const std::string& line);
  /// True when LogLine(line) is held.
  bool Contains(const std::string& line) const { return counts_.count(LogLine(line)) != 0; }
  std::vector<std::string> Lines() const { return {lines_.begin(), lines_.end()}; }
  size_t Size() const { return lines_.size(); }

 private:
  void Trim();

  std::deque<std::string> lines_;
  // How often each held line occurs in lines_: 1 for every line added
  // through AppendUnique, possibly more for lines added through Append.
  std::unordered_map<std::string, size_t> counts_;
};

}  // namespace pv
