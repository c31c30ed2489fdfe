#include "share/upload.h"

#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/platform.h"
#include "base/safe_text.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/version.h"
#include "net/http_client.h"
#include "share/share_link.h"
#include "share/upload_answer.h"
#include "share_base.h"

namespace pv {
namespace {

constexpr std::string_view kUploadPath = "/api/public/pathvigil";
constexpr std::string_view kSharePath = "/diag/";
// Largest answer body we read: 1 MiB; the rest is left unread.
constexpr size_t kMaxAnswer = 1 << 20;

std::string UserAgent() { return fmt::format("Tessivane-Pathvigil/{}", kVersion); }

// The summary, then a blank line and one detail a line; no final newline.
std::string UploadVerdictText(const Verdict& v) {
  if (v.Details.empty()) return v.Summary;
  return v.Summary + "\n\n" + Join(v.Details, "\n");
}

Result<std::string> EncodeRequest(const std::string& html, const std::string& csv, const Verdict& verdict,
                                  const Meta& meta) {
  using nlohmann::ordered_json;
  // Members of meta in sorted key order.
  ordered_json m;
  m["app"] = "pathvigil";
  m["duration_s"] = std::chrono::duration_cast<std::chrono::seconds>(meta.Duration).count();
  m["endpoint"] = meta.Endpoint;
  m["generated"] = FormatRFC3339(meta.GeneratedAt);
  m["likely"] = verdict.Likely;
  m["pid"] = meta.PID;
  m["process"] = meta.Process;
  m["remote_ip"] = meta.RemoteIP;
  m["version"] = kVersion;

  ordered_json req;
  req["html"] = html;
  req["csv"] = csv;
  req["verdict"] = UploadVerdictText(verdict);
  req["meta"] = std::move(m);
  try {
    // A page or process name that is not valid UTF-8 is sent with U+FFFD in
    // place of the bad bytes rather than failing the upload.
    return req.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

struct Answer {
  std::string url;
  std::string token;
};

// Reads the answer object. Keys match without regard to letter case; a
// later member overrides an earlier one of the same name; members of other
// names are ignored and null leaves a member empty.
Result<Answer> DecodeAnswer(std::string_view body) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(body);
  } catch (const std::exception& e) {
    // The decoder's message quotes the answer it stopped at.
    return Fail(EchoText(e.what()));
  }
  Answer a;
  if (doc.is_null()) return a;
  if (!doc.is_object()) return Fail(fmt::format("cannot read a JSON {} as an upload answer", doc.type_name()));
  for (const auto& [key, value] : doc.items()) {
    std::string k = ToLowerAscii(key);
    std::string* target = nullptr;
    if (k == "url") {
      target = &a.url;
    } else if (k == "token") {
      target = &a.token;
    } else if (k == "success") {
      if (!value.is_null() && !value.is_boolean())
        return Fail(fmt::format("cannot read a JSON {} as the boolean \"{}\"", value.type_name(), key));
      continue;
    } else if (k == "message") {
      if (!value.is_null() && !value.is_string())
        return Fail(fmt::format("cannot read a JSON {} as the string \"{}\"", value.type_name(), key));
      continue;
    } else {
      continue;
    }
    if (value.is_null()) continue;
    if (!value.is_string())
      return Fail(fmt::format("cannot read a JSON {} as the string \"{}\"", value.type_name(), key));
    *target = value.get<std::string>();
  }
  return a;
}

// The POST of the upload's JSON body to url.
HttpRequest UploadRequest(const std::string& url, std::string body, const UploadSettings& settings) {
  HttpRequest req;
  req.Method = "POST";
  req.URL = url;
  req.Headers = {"Content-Type: application/json", "Accept: application/json",
                 // Send the body at once instead of waiting for an interim
                 // answer the service may never give.
                 "Expect:"};
  req.Body = std::move(body);
  req.UserAgent = UserAgent();
  req.Timeout = settings.Timeout;
  req.MaxBody = kMaxAnswer;
  req.CAFile = settings.CAFile;
  return req;
}

// The share link of a successful answer: its url as it is, or a link made
// from the service base and its token; either must be a sound link.
Result<std::string> LinkFromAnswer(std::string_view body, const std::string& base) {
  auto answer = DecodeAnswer(body);
  if (!answer) return FailWrap("bad response: ", answer.error());
  if (!answer->url.empty()) {
    if (!IsShareLink(answer->url)) return Fail("bad response: url is not an http or https link");
    return answer->url;
  }
  if (!answer->token.empty()) {
    if (!IsShareToken(answer->token))
      return Fail("bad response: token is not 1 to 256 letters, digits, \"-\", \".\", \"_\" or \"~\"");
    std::string link = base + std::string(kSharePath) + answer->token;
    if (!IsShareLink(link)) return Fail("share link is not an http or https link: " + EchoText(link));
    return link;
  }
  return Fail("upload response missing url");
}

}  // namespace

std::string CsvPathFor(const std::string& htmlPath) {
  std::string_view base = htmlPath;
  if (base.ends_with(".html")) base.remove_suffix(5);
  return std::string(base) + ".csv";
}

std::string ShareBase() {
  std::string env = GetEnv("PATHVIGIL_SHARE_BASE");
  if (!env.empty()) return env;
  return PV_SHARE_BASE_DEFAULT;
}

std::string ShareHost() {
  std::string base = ShareBase();
  std::string host = URLHost(base);
  return host.empty() ? base : host;
}

Result<std::string> UploadReportToOrvento(const std::string& htmlPath, const Verdict& verdict, const Meta& meta) {
  return UploadReportToOrvento(htmlPath, verdict, meta, UploadSettings{});
}

Result<std::string> UploadReportToOrvento(const std::string& htmlPath, const Verdict& verdict, const Meta& meta,
                                          const UploadSettings& settings) {
  auto html = ReadWholeFile(htmlPath);
  if (!html) return FailWrap("read html: ", html.error());
  // The upload goes out without the timeline when it cannot be read.
  std::string csv = ReadWholeFile(CsvPathFor(htmlPath)).value_or("");

  auto payload = EncodeRequest(*html, csv, verdict, meta);
  if (!payload) return Fail(payload.error());

  const std::string url = settings.Base + std::string(kUploadPath);
  if (auto ok = CheckURL(url); !ok) return Fail(ok.error());

  auto resp = HttpDo(UploadRequest(url, std::move(*payload), settings));
  if (!resp) return FailWrap("upload failed: ", resp.error());
  // A failure after the answer's headers (our own stop at kMaxAnswer, a
  // dropped connection, the time limit) ends the body at what was read.
  HttpResponse ex = std::move(*resp);

  long status = ex.Status;
  // The service's text is shown to the presenter: cut, and with its control
  // characters replaced.
  if (status < 200 || status > 299)
    return Fail(fmt::format("upload HTTP {}: {}", status, EchoText(TrimSpace(ex.Body))));
  return LinkFromAnswer(ex.Body, settings.Base);
}

Result<UploadAnswer> DecodeUploadAnswer(std::string_view body) {
  auto a = DecodeAnswer(body);
  if (!a) return Fail(a.error());
  return UploadAnswer{std::move(a->url), std::move(a->token)};
}

}  // namespace pv
