/*
 * Turns engine records into the console's text lines with fmt. Outside names pass through
 * SafeText, event messages through EchoText, and times through FormatClock in local time. Each
 * function builds and returns its whole text; writing the text out is left to the caller.
 */
#include "console/console_lines.h"

#include <fmt/format.h>

#include "base/safe_text.h"
#include "base/text.h"
#include "base/timefmt.h"

namespace pv {

std::string CandidatesText(const std::vector<Conn>& conns) {
  if (conns.empty()) return "(no candidates)\n";
  std::string out = "Candidate live source connections:\n";
  // Entries are numbered from 1 for the user, and the reasons line is indented six spaces below
  // its entry.
  for (size_t i = 0; i < conns.size(); ++i) {
    const Conn& c = conns[i];
    // PadRight pads to 16 characters, not bytes, as the tests show with a name that has two-byte
    // letters; a longer name is kept whole and pushes the endpoint to the right.
    out += fmt::format("  {}) {}  {}  score={}\n      {}\n", i + 1, PadRight(SafeText(c.Process), 16),
                       SafeText(c.RemoteEndpoint()), c.Score, SafeText(Join(c.Reasons, "; ")));
  }
  return out;
}

std::string ButtHintText(const std::vector<ButtServer>& servers) {
  if (servers.empty()) return {};
  std::string out = "BUTT config servers (not live yet):\n";
  for (const ButtServer& s : servers) {
    out += fmt::format("  - {} \u2192 {} ({})\n", s.Name.empty() ? "unnamed" : SafeText(s.Name),
                       SafeText(JoinHostPort(s.Address, std::to_string(s.Port))), SafeText(s.Type));
  }
  return out;
}

std::string ConsoleEventLine(const std::string& key, const Event& ev) {
  // Messages carry process, host and streamer names; the streamer name is
  // the station server's text, so the message is also cut.
  return fmt::format("{}  [{}] [{}] {}\n", FormatClock(ev.Time), SafeText(key), ev.Kind, EchoText(ev.Message));
}

std::string ConsoleStatusLine(TimePoint now, size_t streams, size_t up) {
  return fmt::format("{}  streams={} up={}", FormatClock(now), streams, up);
}

std::string VerdictBlock(const Verdict& v) {
  // Details of a multi-stream verdict name each stream's process.
  std::string out = "\nVERDICT: " + SafeText(v.Summary) + "\n";
  for (const std::string& d : v.Details) out += " - " + SafeText(d) + "\n";
  if (!v.Path.Text.empty()) out += "Where on the path: " + SafeText(v.Path.Text) + "\n";
  return out + "\n";
}

}  // namespace pv
