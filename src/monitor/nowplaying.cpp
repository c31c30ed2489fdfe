#include "monitor/nowplaying.h"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <nlohmann/json.hpp>

#include "base/platform.h"
#include "base/text.h"
#include "monitor/nowplaying_decode.h"

#include "net/http_client.h"

namespace pv {
namespace {

// Object keys in document order: when two keys name the same field in
// different letter case, the later one must win.
using Json = nlohmann::ordered_json;

constexpr const char* kUserAgent = "Tessivane-Pathvigil/1.0";
constexpr int kMaxRedirects = 10;
// A Now Playing reply is a few KB per station; a server that sends more than
// this is not a Now Playing API, and reading on would only cost memory.
constexpr size_t kMaxBodyBytes = 1 << 20;  // 1 MiB

// ---- Decoding: the few fields we read, with strict types ----------------

struct Live {
  bool IsLive = false;
  std::string StreamerName;
  std::optional<int64_t> BroadcastStart;
};

struct Station {
  std::string Name, Shortcode, ListenURL;
};

struct Record {
  Station station;
  Live live;
};

// Thrown inside the decoder only; turned into an Error at its boundary.
struct DecodeError {
  std::string message;
};

bool KeyIs(const std::string& key, std::string_view name) { return ToLowerAscii(key) == name; }

[[noreturn]] void WrongType(const Json& v, std::string_view field, std::string_view want) {
  throw DecodeError{fmt::format("json: cannot unmarshal {} into field {} of type {}", v.type_name(), field, want)};
}

// JSON null leaves a field as it was; any other type than the wanted one
// makes the reply undecodable.
void DecodeString(const Json& v, std::string_view field, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) WrongType(v, field, "string");
  out = v.get<std::string>();
}

void DecodeBool(const Json& v, std::string_view field, bool& out) {
  if (v.is_null()) return;
  if (!v.is_boolean()) WrongType(v, field, "bool");
  out = v.get<bool>();
}

void DecodeOptInt64(const Json& v, std::string_view field, std::optional<int64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) WrongType(v, field, "int64");
    out = static_cast<int64_t>(u);
    return;
  }
  if (!v.is_number_integer()) WrongType(v, field, "int64");
  out = v.get<int64_t>();
}

void DecodeStation(const Json& v, Station& out) {
  if (v.is_null()) return;
  if (!v.is_object()) WrongType(v, "station", "object");
  for (const auto& [key, val] : v.items()) {
    if (KeyIs(key, "name")) DecodeString(val, "station.name", out.Name);
    else if (KeyIs(key, "shortcode")) DecodeString(val, "station.shortcode", out.Shortcode);
    else if (KeyIs(key, "listen_url")) DecodeString(val, "station.listen_url", out.ListenURL);
  }
}

void DecodeLive(const Json& v, Live& out) {
  if (v.is_null()) return;
  if (!v.is_object()) WrongType(v, "live", "object");
  for (const auto& [key, val] : v.items()) {
    if (KeyIs(key, "is_live")) DecodeBool(val, "live.is_live", out.IsLive);
    else if (KeyIs(key, "streamer_name")) DecodeString(val, "live.streamer_name", out.StreamerName);
    else if (KeyIs(key, "broadcast_start")) DecodeOptInt64(val, "live.broadcast_start", out.BroadcastStart);
  }
}

void DecodeRecord(const Json& v, Record& out) {
  if (v.is_null()) return;
  if (!v.is_object()) WrongType(v, "nowplaying", "object");
  for (const auto& [key, val] : v.items()) {
    if (KeyIs(key, "station")) DecodeStation(val, out.station);
    else if (KeyIs(key, "live")) DecodeLive(val, out.live);
  }
}

Result<NowPlaying> DecodeReply(std::string body) {
  // Strings from the server may hold invalid UTF-8; the JSON reader refuses
  // such bytes, so they become U+FFFD first (outside strings they are a
  // syntax error either way).
  if (!IsValidUtf8(body)) body = ToValidUtf8(body);
  try {
    // operator>> reads exactly one JSON value; whatever follows it is
    // ignored.
    std::istringstream in(std::move(body));
    Json value;
    in >> value;
    if (value.is_array()) {
      std::vector<Record> records(value.size());
      for (size_t i = 0; i < value.size(); i++) DecodeRecord(value[i], records[i]);
      for (const Record& r : records) {
        if (r.live.IsLive) return NowPlaying{true, r.live.StreamerName};
      }
      if (records.empty()) return Fail("empty nowplaying");
      return NowPlaying{false, records.front().live.StreamerName};
    }
    Record r;
    DecodeRecord(value, r);
    return NowPlaying{r.live.IsLive, r.live.StreamerName};
  } catch (const DecodeError& e) {
    return Fail(e.message);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// ---- Host text ------------------------------------------------------------

// Splits "host:port" or "[host]:port"; nullopt when the text has no port
// part or too many colons (then the whole text is taken as the host).
std::optional<std::string_view> SplitHost(std::string_view hp) {
  if (!hp.empty() && hp.front() == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos || end + 1 >= hp.size() || hp[end + 1] != ':') return std::nullopt;
    std::string_view host = hp.substr(1, end - 1);
    if (hp.find_first_of("[]", end + 1) != std::string_view::npos) return std::nullopt;
    return host;
  }
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = hp.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return std::nullopt;
  if (hp.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return host;
}

}  // namespace

Result<NowPlaying> FetchNowPlayingLive(const std::string& url, Duration timeout) {
  std::string full = std::string(TrimTrailingSlashes(url)) + "/api/nowplaying";
  if (auto ok = CheckURL(full); !ok) return Fail(ok.error());

  HttpRequest req;
  req.URL = full;
  req.UserAgent = kUserAgent;
  // The User-Agent is the one header of our own: drop the client's "Accept".
  req.Headers = {"Accept:"};
  req.Timeout = timeout;
  req.MaxBody = kMaxBodyBytes;
  req.MaxRedirects = kMaxRedirects;
  auto resp = HttpDo(req);
  if (!resp) return Fail(fmt::format("Get \"{}\": {}", full, resp.error().Message()));
  if (resp->Truncated) {
    return Fail(fmt::format("Get \"{}\": reply body larger than {} bytes", full, kMaxBodyBytes));
  }
  if (resp->BodyError) return Fail(fmt::format("Get \"{}\": {}", full, resp->BodyError->Message()));
  if (resp->Status != 200) return Fail(fmt::format("HTTP {}", resp->Status));
  return DecodeReply(std::move(resp->Body));
}

std::string GuessNowPlayingURL(std::string_view host) {
  std::string_view text = TrimSpace(host);
  if (text.empty()) return "";
  std::string_view name = SplitHost(text).value_or(text);
  // ":8000" leaves no host to ask.
  if (name.empty() || IsIPLiteral(name)) return "";
  return "https://" + std::string(name);
}

std::string ProbeNowPlayingURL(const std::string& host, Duration timeout) {
  std::string guess = GuessNowPlayingURL(host);
  if (guess.empty()) return "";
  if (!FetchNowPlayingLive(guess, timeout)) return "";
  return guess;
}

Result<NowPlaying> DecodeNowPlayingReply(std::string body) { return DecodeReply(std::move(body)); }

}  // namespace pv
