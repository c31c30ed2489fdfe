#include "discover/buttrc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/platform.h"
#include "base/text.h"

namespace pv {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
// BUTT reads keys into a 64-byte buffer; a longer key makes it skip the line.
constexpr size_t kMaxIniKey = 63;

// Accumulates digits into a saturating 64-bit value.
struct SaturatingInt {
  bool negative = false;
  uint64_t magnitude = 0;  // capped at 2^63, just beyond what int64 holds
  void Add(char digit) {
    constexpr uint64_t cap = static_cast<uint64_t>(kInt64Max) + 1;
    uint64_t d = static_cast<uint64_t>(digit - '0');
    magnitude = magnitude > (cap - d) / 10 ? cap : magnitude * 10 + d;
  }
  int64_t Value() const {
    if (negative) return magnitude >= static_cast<uint64_t>(kInt64Max) + 1 ? kInt64Min : -static_cast<int64_t>(magnitude);
    return magnitude > static_cast<uint64_t>(kInt64Max) ? kInt64Max : static_cast<int64_t>(magnitude);
  }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer: an optional sign and at least one digit, nothing else.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  SaturatingInt n;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    n.negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    n.Add(c);
  }
  return n.Value();
}

// The number at the start of s the way C's atoi reads it (leading blanks,
// a sign, digits up to the first non-digit; 0 when there are none), but
// saturating instead of overflowing. BUTT reads its port this way.
int64_t LeadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  SaturatingInt n;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) n.negative = s[i++] == '-';
  for (; i < s.size() && IsDigit(s[i]); i++) n.Add(s[i]);
  return n.Value();
}

bool Usable(const ButtServer& s) { return !s.Address.empty() && s.Port > 0; }

// The fields of one INI section that describe a server; nothing else of a
// section (the password in particular) is kept.
struct IniServer {
  std::optional<std::string> address, port, type, mount;
};

// Reads the lines of one file into both layouts.
class ButtParser {
 public:
  void Line(std::string_view raw) {
    NumberedOrPlain(TrimSpace(raw));
    Ini(raw);
  }

  std::vector<ButtServer> Servers() const {
    std::vector<ButtServer> out;
    for (const ButtServer& s : entries_) {
      if (Usable(s)) out.push_back(s);
    }
    std::set<std::string> listed;
    for (const std::string& name : SrvEntNames()) {
      if (!listed.insert(name).second) continue;
      auto it = sections_.find(name);
      if (it == sections_.end()) continue;
      const IniServer& f = it->second;
      ButtServer s;
      s.Name = name;
      s.Address = f.address.value_or("");
      s.Port = f.port ? LeadingInt(*f.port) : 0;
      s.Type = f.type.value_or("");
      s.Mountpoint = f.mount.value_or("");
      if (Usable(s)) out.push_back(std::move(s));
    }
    return out;
  }

 private:
  // "srv_<n>_<field>=value" and bare "address=…" / "port=…" lines.
  void NumberedOrPlain(std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    std::string lower = ToLowerAscii(line);
    size_t eq = line.find('=');
    if (lower.find("srv_") != std::string::npos && eq != std::string_view::npos) {
      // Key and value keep any spaces around the "=".
      std::string_view key = line.substr(0, eq);
      std::string_view value = line.substr(eq + 1);
      int64_t index = ServerIndex(key);
      if (index < 0 || index > kMaxServerIndex) return;
      while (entries_.size() <= static_cast<size_t>(index)) entries_.emplace_back();
      current_ = static_cast<size_t>(index);
      ButtServer& e = entries_[*current_];
      std::string lowerKey = lower.substr(0, eq);
      auto ends = [&](std::string_view suffix) { return lowerKey.ends_with(suffix); };
      if (ends("name")) {
        e.Name = value;
      } else if (ends("_addr") || ends("address") || ends("_ip")) {
        e.Address = value;
      } else if (ends("port")) {
        e.Port = ParseDecimal(value).value_or(0);
      } else if (ends("type")) {
        e.Type = value;
      } else if (lowerKey.find("mount") != std::string::npos) {
        e.Mountpoint = value;
      }
      return;
    }
    bool address = lower.starts_with("address=") || lower.starts_with("addr=") || lower.starts_with("host=");
    bool port = lower.starts_with("port=");
    if (!address && !port) return;
    if (!current_) {
      entries_.emplace_back();
      current_ = entries_.size() - 1;
    }
    std::string_view value = line.substr(eq + 1);
    if (address) {
      entries_[*current_].Address = value;
    } else {
      entries_[*current_].Port = ParseDecimal(value).value_or(0);
    }
  }

  // BUTT's own INI layout, read the way BUTT reads it: comment lines start
  // with '#', '%' or ';'; a section header starts with '[' and ends at the
  // first ']'; an entry is "key = value" with optional blanks, and an
  // empty value counts as no entry at all. Keys and section names are
  // case-sensitive. Trailing blanks of a value are dropped.
  void Ini(std::string_view raw) {
    if (raw.empty()) return;
    char first = raw.front();
    if (first == '#' || first == '%' || first == ';') return;
    if (first == '[') {
      size_t close = raw.find(']', 1);
      if (close != std::string_view::npos) section_ = std::string(raw.substr(1, close - 1));
      return;
    }
    size_t i = 0;
    auto blank = [&](size_t k) { return k < raw.size() && (raw[k] == ' ' || raw[k] == '\t'); };
    while (blank(i)) i++;
    size_t keyStart = i;
    while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t' && raw[i] != '=') i++;
    std::string_view key = raw.substr(keyStart, i - keyStart);
    if (key.empty() || key.size() > kMaxIniKey) return;
    while (blank(i)) i++;
    if (i >= raw.size() || raw[i] != '=') return;
    i++;
    while (blank(i)) i++;
    std::string_view value = TrimSpace(raw.substr(i));
    if (value.empty() || !section_) return;

    if (*section_ == "main" && key == "srv_ent") srvEnt_ = std::string(value);
    std::optional<std::string> IniServer::*field = nullptr;
    if (key == "address") field = &IniServer::address;
    if (key == "port") field = &IniServer::port;
    if (key == "type") field = &IniServer::type;
    if (key == "mount") field = &IniServer::mount;
    if (field) sections_[*section_].*field = std::string(value);
  }

  // The names in "srv_ent", split at ';' with empty pieces dropped.
  std::vector<std::string> SrvEntNames() const {
    std::vector<std::string> names;
    std::string_view rest = srvEnt_;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view piece = rest.substr(0, semi);
      if (!piece.empty()) names.emplace_back(piece);
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    return names;
  }

  std::vector<ButtServer> entries_;  // indexed by server number
  std::optional<size_t> current_;    // the entry touched last
  std::optional<std::string> section_;
  std::string srvEnt_;
  std::map<std::string, IniServer> sections_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int64_t ServerIndex(std::string_view key) {
  while (true) {
    size_t cut = key.find('_');
    if (auto n = ParseDecimal(key.substr(0, cut))) return *n;
    if (cut == std::string_view::npos) return 0;
    key.remove_prefix(cut + 1);
  }
}

ButtRead ReadButtServers(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(OpenFileUtf8(path, "rb"));
  if (!file) return {{}, Error(fmt::format("open {}: {}", path, std::strerror(errno)))};

  ButtParser parser;
  std::string line;
  size_t lineNo = 1;
  auto tooLong = [&] {
    return ButtRead{parser.Servers(),
                    Error(fmt::format("read {}: line {} is longer than {} bytes", path, lineNo, kMaxButtrcLine))};
  };
  char buf[16 * 1024];
  while (true) {
    size_t n = std::fread(buf, 1, sizeof buf, file.get());
    if (n == 0) {
      if (std::ferror(file.get())) {
        int err = errno;
        return {parser.Servers(), Error(fmt::format("read {}: {}", path, std::strerror(err)))};
      }
      break;
    }
    for (size_t i = 0; i < n; i++) {
      if (buf[i] != '\n') {
        line += buf[i];
        // One byte of slack for a CR that the line end will drop.
        if (line.size() > kMaxButtrcLine + 1) return tooLong();
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kMaxButtrcLine) return tooLong();
      parser.Line(line);
      line.clear();
      lineNo++;
    }
  }
  // A last line without a line feed still counts.
  if (!line.empty()) {
    if (line.back() == '\r') line.pop_back();
    if (line.size() > kMaxButtrcLine) return tooLong();
    parser.Line(line);
  }
  return {parser.Servers(), std::nullopt};
}

ButtRead ReadButtServers() {
  auto path = ButtrcPath();
  if (!path) return {{}, path.error()};
  return ReadButtServers(*path);
}

}  // namespace pv
