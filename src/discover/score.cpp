#include "discover/score.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"

namespace pv {
namespace {

// Executable names (lower case, whole name) of the encoders presenters use,
// with the points each earns. Built once; only read afterwards.
const std::unordered_map<std::string, int64_t>& KnownEncoders() {
  static const std::unordered_map<std::string, int64_t> table = {
      {"butt", 40},       {"butt.exe", 40},   {"sam", 35},        {"sambroadcaster", 35},
      {"radioboss", 35},  {"radioboss.exe", 35}, {"mixxx", 30},   {"mixxx.exe", 30},
      {"edcast", 30},     {"edcast.exe", 30}, {"oddcast", 25},    {"ffmpeg", 15},
      {"ffmpeg.exe", 15}, {"obs64", 10},      {"obs32", 10},      {"obs", 10},
      {"darkice", 25},    {"liquidsoap", 20},
  };
  return table;
}

constexpr int64_t kStationPortPoints = 10;      // remote port 8000–8999
constexpr int64_t kHarborPortPoints = 25;       // …ending in 5 (base port + 5)
constexpr int64_t kShoutcastSourcePoints = 20;  // …ending in 6 (base port + 6)
constexpr int64_t kSustainedUploadPoints = 35;
constexpr int64_t kUploadBiasedPoints = 15;
constexpr int64_t kStationHostPoints = 20;
constexpr int64_t kSustainedUploadBytes = 4000;  // bytes sent between the snapshots
constexpr int64_t kUploadBiasedBytes = 1000;     // bytes sent between the snapshots

// Growth of a byte counter between two snapshots as a signed 64-bit value
// (a counter that went down gives a negative growth). A count of 0 means
// "not available", and a difference against it would be invented traffic,
// so either side being 0 gives no growth.
int64_t Growth(uint64_t now, uint64_t before) {
  if (now == 0 || before == 0) return 0;
  // Unsigned subtraction wraps; reading the result as signed gives the
  // two's-complement difference without signed overflow.
  return static_cast<int64_t>(now - before);
}

// Process name as the encoder table spells it: trimmed, lower case, and
// only the part after the last backslash of a Windows path.
std::string EncoderName(std::string_view process) {
  std::string name = ToLowerAscii(TrimSpace(process));
  if (size_t slash = name.rfind('\\'); slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

bool ParseIPv4(std::string_view s, uint8_t* out) {
  for (int part = 0; part < 4; part++) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return false;
      s.remove_prefix(1);
    }
    size_t len = 0;
    unsigned value = 0;
    while (len < s.size() && len < 4 && s[len] >= '0' && s[len] <= '9') {
      value = value * 10 + static_cast<unsigned>(s[len] - '0');
      len++;
    }
    // One to three digits, at most 255, and no leading zero ("010" could be
    // read as octal by some parsers, so it is refused).
    if (len == 0 || len > 3 || value > 255 || (len > 1 && s[0] == '0')) return false;
    out[part] = static_cast<uint8_t>(value);
    s.remove_prefix(len);
  }
  return s.empty();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An IPv6 literal (with "::" and an optional dotted IPv4 tail, no zone).
std::optional<std::array<uint8_t, 16>> ParseIPv6(std::string_view s) {
  std::array<uint8_t, 16> ip{};
  int ellipsis = -1;  // byte offset where "::" stands
  size_t n = 0;       // bytes filled
  if (s.starts_with("::")) {
    ellipsis = 0;
    s.remove_prefix(2);
  }
  while (!s.empty() && n < 16) {
    size_t len = 0;
    unsigned value = 0;
    while (len < s.size() && len < 5 && HexValue(s[len]) >= 0) {
      value = value * 16 + static_cast<unsigned>(HexValue(s[len]));
      len++;
    }
    if (len < s.size() && s[len] == '.') {
      if ((ellipsis < 0 && n != 12) || n + 4 > 16) return std::nullopt;
      if (!ParseIPv4(s, &ip[n])) return std::nullopt;
      n += 4;
      s = {};
      break;
    }
    if (len == 0 || len > 4) return std::nullopt;
    ip[n] = static_cast<uint8_t>(value >> 8);
    ip[n + 1] = static_cast<uint8_t>(value);
    n += 2;
    s.remove_prefix(len);
    if (s.empty()) break;
    if (s.front() != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = static_cast<int>(n);
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a single trailing ':'
    }
  }
  if (!s.empty()) return std::nullopt;
  if (n < 16) {
    if (ellipsis < 0) return std::nullopt;
    size_t tail = n - static_cast<size_t>(ellipsis);
    for (size_t k = 0; k < tail; k++) ip[15 - k] = ip[n - 1 - k];
    for (size_t k = static_cast<size_t>(ellipsis); k < 16 - tail; k++) ip[k] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

// Adds points to a candidate with the reason shown beside it.
void Award(Conn& c, int64_t points, std::string reason) {
  c.Score += points;
  c.Reasons.push_back(std::move(reason));
}

// A process that is a known encoder.
void ScoreEncoderName(Conn& c) {
  std::string name = EncoderName(c.Process);
  if (auto it = KnownEncoders().find(name); it != KnownEncoders().end()) Award(c, it->second, "known encoder: " + name);
}

// A server port in the stations' range, more at a live input's offset.
void ScoreServerPort(Conn& c) {
  if (c.RemotePort < 8000 || c.RemotePort > 8999) return;
  Award(c, kStationPortPoints, "station port range");
  // Live inputs sit at fixed offsets from a station's base port: a harbor
  // at base + 5 (AzuraCast's DJ port), an old Shoutcast source port at
  // base + 6.
  if (c.RemotePort % 10 == 5) {
    Award(c, kHarborPortPoints, "DJ harbor port (+5)");
  } else if (c.RemotePort % 10 == 6) {
    Award(c, kShoutcastSourcePoints, "legacy Shoutcast source (+6)");
  }
}

// Traffic since the previous snapshot of the same connection that is
// mostly upload.
void ScoreTraffic(Conn& c, const Conn& before) {
  int64_t dOut = Growth(c.BytesOut, before.BytesOut);
  int64_t dIn = Growth(c.BytesIn, before.BytesIn);
  // "2*dIn < dOut", written so that it cannot overflow: a negative dIn
  // always satisfies it, and dOut - dIn of two non-negatives fits.
  if (dOut > kSustainedUploadBytes && (dIn < 0 || dIn < dOut - dIn)) {
    Award(c, kSustainedUploadPoints, fmt::format("sustained upload ~{} KB/s", dOut / 1024));
  } else if (dOut > kUploadBiasedBytes && dIn < dOut) {
    Award(c, kUploadBiasedPoints, "upload-biased traffic");
  }
}

// A server whose name (or address) says it is one of ours.
void ScoreStationHost(Conn& c) {
  std::string host = ToLowerAscii(c.RemoteHost.empty() ? c.RemoteAddr : c.RemoteHost);
  if (host.find("tessivane") != std::string::npos) Award(c, kStationHostPoints, "Tessivane host");
}

// Exchange ordering: every later candidate with a higher score is swapped
// into position j in turn. Not a stable sort; callers and tests rely on the
// exact order it gives among equal scores, so keep it as it is.
void OrderByScore(std::vector<Conn>& out) {
  for (size_t j = 0; j < out.size(); j++) {
    for (size_t k = j + 1; k < out.size(); k++) {
      if (out[j].Score < out[k].Score) std::swap(out[j], out[k]);
    }
  }
}

}  // namespace

bool IsLoopback(const std::string& addr) {
  uint8_t v4[4];
  if (ParseIPv4(addr, v4)) return v4[0] == 127;
  auto v6 = ParseIPv6(addr);
  if (!v6) return false;
  const auto& b = *v6;
  bool zeroHead = true;  // first 10 bytes zero
  for (int k = 0; k < 10; k++) zeroHead = zeroHead && b[k] == 0;
  if (zeroHead && b[10] == 0xff && b[11] == 0xff) return b[12] == 127;  // IPv4-mapped
  bool one = zeroHead && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1;
  return one;
}

std::vector<Conn> ScoreCandidates(const std::vector<Conn>& conns,
                                  const std::unordered_map<std::string, Conn>& prev) {
  std::vector<Conn> out;
  for (const Conn& in : conns) {
    if (in.State != "ESTABLISHED" || IsLoopback(in.RemoteAddr)) continue;
    Conn c = in;
    c.Score = 0;
    c.Reasons.clear();
    ScoreEncoderName(c);
    ScoreServerPort(c);
    if (auto it = prev.find(c.Key()); it != prev.end()) ScoreTraffic(c, it->second);
    ScoreStationHost(c);
    if (c.Score >= kCandidateThreshold) out.push_back(std::move(c));
  }
  OrderByScore(out);
  return out;
}

}  // namespace pv
