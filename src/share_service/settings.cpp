/*
 * Turns flags, an optional key = value config file and a few environment variables into Settings.
 * Every source goes through ApplySetting, which parses one value by key with range checks and
 * writes one field, so all three share the same validation and error text. LoadSettings first
 * collects the flags, then applies the config file, then the environment, then the collected
 * flags, so later sources overwrite earlier ones. It finally checks that the TLS certificate and
 * key come as a pair.
 */
#include "share_service/settings.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/text.h"

namespace pv::share {
namespace {

Result<int64_t> ParseInt(const std::string& key, const std::string& v, int64_t lo, int64_t hi) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars must consume the whole string, so "5x", an empty value, a leading '+' or
  // surrounding spaces all fail, as does anything outside lo..hi.
  if (ec != std::errc() || p != v.data() + v.size() || n < lo || n > hi)
    return Fail(fmt::format("{}: want a whole number from {} to {}, got \"{}\"", key, lo, hi, v));
  return n;
}

Result<double> ParseRate(const std::string& key, const std::string& v) {
  double d = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // As with ParseInt, a partial parse such as "2.5x" fails, and any negative value fails the lower
  // bound.
  if (ec != std::errc() || p != v.data() + v.size() || d < 0 || d > 1e9)
    return Fail(fmt::format("{}: want a number of 0 or more, got \"{}\"", key, v));
  return d;
}

Status SetListen(Settings& s, const std::string& v) {
  // HOST:PORT, with an IPv6 host in brackets.
  size_t colon = v.rfind(':');
  if (colon == std::string::npos) return Fail(fmt::format("listen: want HOST:PORT, got \"{}\"", v));
  std::string host = v.substr(0, colon);
  // Brackets are stripped only when both ends carry one, so "[::1]" becomes "::1" while an
  // unbalanced "[::1" is kept as written.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto port = ParseInt("listen", v.substr(colon + 1), 0, 65535);
  if (!port) return Fail(port.error());
  // An empty host, as in ":8080" or "[]:8080", is refused only after the port has parsed, so ":x"
  // reports the port instead.
  if (host.empty()) return Fail(fmt::format("listen: want HOST:PORT, got \"{}\"", v));
  s.ListenHost = host;
  s.ListenPort = static_cast<int>(*port);
  return {};
}

}  // namespace

Status ApplySetting(Settings& s, const std::string& key, const std::string& value) {
  // intInto casts the checked int64 into the field's own type (int or uint64_t); the lo and hi
  // given with each key keep the value within that type.
  auto intInto = [&](auto& field, int64_t lo, int64_t hi) -> Status {
    auto n = ParseInt(key, value, lo, hi);
    if (!n) return Fail(n.error());
    field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
    return {};
  };
  auto rateInto = [&](double& field) -> Status {
    auto d = ParseRate(key, value);
    if (!d) return Fail(d.error());
    field = *d;
    return {};
  };
  if (key == "listen") return SetListen(s, value);
  // Each comma expression sets a string field and yields an empty Status; these keys take any
  // text, empty included.
  if (key == "data") return (s.DataDir = value, Status{});
  // Trailing slashes are trimmed, so a value ending in "//" is stored without them.
  if (key == "public_url") return (s.PublicUrl = std::string(TrimTrailingSlashes(value)), Status{});
  if (key == "tls_cert") return (s.TlsCert = value, Status{});
  if (key == "tls_key") return (s.TlsKey = value, Status{});
  if (key == "desk_password") return (s.DeskPassword = value, Status{});
  // Bounds run from 1024 bytes to 2^40 bytes.
  if (key == "max_upload_bytes") return intInto(s.MaxUploadBytes, 1024, int64_t{1} << 40);
  if (key == "retention_days") return intInto(s.RetentionDays, 1, 36500);
  if (key == "uploads_per_minute") return rateInto(s.UploadsPerMinute);
  if (key == "upload_burst") return rateInto(s.UploadBurst);
  if (key == "read_timeout_s") return intInto(s.ReadTimeoutS, 1, 3600);
  if (key == "upload_deadline_s") return intInto(s.UploadDeadlineS, 1, 3600);
  if (key == "threads") return intInto(s.Threads, 1, 1024);
  if (key == "trusted_proxy") return (s.TrustedProxy = value, Status{});
  // An unknown key fails instead of being ignored, so a misspelt config key stops loading.
  return Fail(fmt::format("unknown setting \"{}\"", key));
}

namespace {

Status LoadFile(Settings& s, const std::string& path) {
  std::ifstream in(path);
  if (!in) return Fail(fmt::format("config {}: cannot open", path));
  std::string line;
  int n = 0;
  // n counts every line read, blank and comment lines included, so errors name the file's own line
  // number.
  while (std::getline(in, line)) {
    n++;
    std::string_view t = TrimSpace(line);
    if (t.empty() || t.front() == '#') continue;
    // Only the first '=' splits, so a value may itself contain '='.
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return Fail(fmt::format("config {}:{}: want key = value", path, n));
    std::string key(TrimSpace(t.substr(0, eq)));
    std::string value(TrimSpace(t.substr(eq + 1)));
    if (auto ok = ApplySetting(s, key, value); !ok) return FailWrap(fmt::format("config {}:{}: ", path, n), ok.error());
  }
  return {};
}

// Flags that take a value, and the setting each one sets.
struct FlagName {
  const char* flag;
  const char* key;
};
// desk_password has no entry here, so it can be set only from the config file or the environment;
// config is matched separately in LoadSettings.
constexpr FlagName kFlags[] = {
    {"listen", "listen"},     {"data", "data"},       {"public-url", "public_url"},
    {"tls-cert", "tls_cert"}, {"tls-key", "tls_key"}, {"retention-days", "retention_days"},
    {"max-upload-bytes", "max_upload_bytes"}, {"uploads-per-minute", "uploads_per_minute"},
    {"upload-burst", "upload_burst"}, {"read-timeout", "read_timeout_s"},
    {"upload-deadline", "upload_deadline_s"}, {"threads", "threads"}, {"trusted-proxy", "trusted_proxy"},
};

// A linear search over the table; nullptr leads LoadSettings to report an unknown flag.
const char* KeyForFlag(std::string_view flag) {
  for (const auto& f : kFlags)
    if (flag == f.flag) return f.key;
  return nullptr;
}

}  // namespace

std::string Usage() {
  return "Usage: pathvigil-share [flags]\n"
         "  --listen HOST:PORT        address to listen on (default 127.0.0.1:8080)\n"
         "  --data DIR                folder of the report store (default ./data)\n"
         "  --public-url URL          base of the links handed out (https://share.example.net)\n"
         "  --tls-cert FILE           PEM certificate chain; with --tls-key serves HTTPS itself\n"
         "  --tls-key FILE            PEM private key\n"
         "  --config FILE             key = value settings (see the README)\n"
         "  --retention-days N        delete reports older than N days (default 90)\n"
         "  --max-upload-bytes N      largest upload body (default 134217728)\n"
         "  --uploads-per-minute R    uploads per client address a minute, 0 = no limit (default 6)\n"
         "  --upload-burst N          uploads one address may make at once (default 12)\n"
         "  --read-timeout S          longest wait for one read from a client (default 10)\n"
         "  --upload-deadline S       longest time for a whole upload body (default 60)\n"
         "  --threads N               requests served at once (default 16)\n"
         "  --trusted-proxy ADDR      reverse proxy whose X-Forwarded-For names the client\n"
         "Environment: PATHVIGIL_SHARE_CONFIG, PATHVIGIL_SHARE_LISTEN, PATHVIGIL_SHARE_DATA,\n"
         "PATHVIGIL_SHARE_PUBLIC_URL, PATHVIGIL_SHARE_TLS_CERT, PATHVIGIL_SHARE_TLS_KEY and\n"
         "PATHVIGIL_SHARE_DESK_PASSWORD (the support desk's password; without one /desk is off).\n";
}

Result<LoadResult> LoadSettings(const std::vector<std::string>& args, const EnvLookup& env) {
  LoadResult out;
  // Flags first into a list, so the config file they name is read before
  // the flags themselves apply over it.
  std::vector<std::pair<std::string, std::string>> flags;
  // The environment gives the default config path; each --config flag replaces it, so the last one
  // wins.
  std::string configPath = env("PATHVIGIL_SHARE_CONFIG");
  for (size_t i = 0; i < args.size(); i++) {
    std::string a = args[i];
    // Help returns at once, before later arguments are checked, so "--help --bogus" still
    // succeeds.
    if (a == "-h" || a == "--help" || a == "-help") {
      out.Help = true;
      return out;
    }
    if (!a.starts_with("--")) return Fail(fmt::format("unexpected argument \"{}\"", a));
    // Both "--name=value" and "--name value" are accepted; with '=' the value may be empty and is
    // then judged by ApplySetting.
    std::string name = a.substr(2), value;
    size_t eq = name.find('=');
    bool inline_ = eq != std::string::npos;
    if (inline_) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // config is recognised by name and not through kFlags, so it never reaches ApplySetting, which
    // would reject it as unknown.
    const char* key = name == "config" ? "config" : KeyForFlag(name);
    if (!key) return Fail(fmt::format("unknown flag --{}", name));
    if (!inline_) {
      if (i + 1 >= args.size()) return Fail(fmt::format("flag --{} needs a value", name));
      // The next argument becomes the value even when it starts with "--".
      value = args[++i];
    }
    if (name == "config")
      configPath = value;
    else
      flags.emplace_back(key, value);
  }

  // An empty path, with no flag and the variable unset or empty, means no file; a named file that
  // cannot be opened fails.
  if (!configPath.empty())
    if (auto ok = LoadFile(out.S, configPath); !ok) return Fail(ok.error());

  constexpr FlagName kEnv[] = {
      {"PATHVIGIL_SHARE_LISTEN", "listen"},     {"PATHVIGIL_SHARE_DATA", "data"},
      {"PATHVIGIL_SHARE_PUBLIC_URL", "public_url"}, {"PATHVIGIL_SHARE_TLS_CERT", "tls_cert"},
      {"PATHVIGIL_SHARE_TLS_KEY", "tls_key"},   {"PATHVIGIL_SHARE_DESK_PASSWORD", "desk_password"},
  };
  for (const auto& e : kEnv) {
    std::string v = env(e.flag);
    // An empty variable counts as unset, so the environment cannot clear a value set by the file.
    if (v.empty()) continue;
    if (auto ok = ApplySetting(out.S, e.key, v); !ok) return FailWrap(fmt::format("{}: ", e.flag), ok.error());
  }
  // Flags apply last and in command-line order, so the last of a repeated flag wins.
  for (const auto& [key, value] : flags)
    if (auto ok = ApplySetting(out.S, key, value); !ok) return Fail(ok.error());

  // Checked after every source has applied, so the two may come from different sources; setting
  // only one is refused.
  if (out.S.TlsCert.empty() != out.S.TlsKey.empty()) return Fail("--tls-cert and --tls-key go together");
  return out;
}

}  // namespace pv::share
