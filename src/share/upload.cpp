#include "share/upload.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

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
#include "share/share_link.h"
#include "share_base.h"

namespace pv {
namespace {

constexpr std::string_view kUploadPath = "/api/public/pathvigil";
constexpr std::string_view kSharePath = "/diag/";
// Largest answer body we read: 1 MiB; the rest is left unread.
constexpr size_t kMaxAnswer = 1 << 20;

std::string userAgent() { return fmt::format("Tessivane-Pathvigil/{}", kVersion); }

Result<std::string> readWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, strerror(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return Fail(fmt::format("read {}: {}", path, strerror(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// The summary, then a blank line and one detail a line; no final newline.
std::string uploadVerdictText(const Verdict& v) {
  if (v.Details.empty()) return v.Summary;
  return v.Summary + "\n\n" + Join(v.Details, "\n");
}

Result<std::string> encodeRequest(const std::string& html, const std::string& csv, const Verdict& verdict,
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
  req["verdict"] = uploadVerdictText(verdict);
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
Result<Answer> decodeAnswer(std::string_view body) {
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

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  std::string body;
  bool truncated = false;    // we stopped reading at kMaxAnswer
  bool headersDone = false;  // the final answer's status and headers arrived
  CURL* curl = nullptr;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  size_t room = kMaxAnswer - ex->body.size();
  if (len > room) {
    ex->body.append(data, room);
    ex->truncated = true;
    return 0;  // ends the transfer; what we have is the answer
  }
  ex->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    // An interim "100 Continue" block is followed by the real answer.
    if (code >= 200) ex->headersDone = true;
  }
  return size * n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Checks that url parses as an address; the error reads like
// `parse "URL": reason`.
Status checkURL(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return Fail("parse: out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return Fail(fmt::format("parse \"{}\": {}", url, curl_url_strerror(rc)));
  return {};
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
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return base;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return base;
  std::string out(host);
  curl_free(host);
  return out;
}

Result<std::string> UploadReportToOrvento(const std::string& htmlPath, const Verdict& verdict, const Meta& meta) {
  return UploadReportToOrvento(htmlPath, verdict, meta, UploadSettings{});
}

Result<std::string> UploadReportToOrvento(const std::string& htmlPath, const Verdict& verdict, const Meta& meta,
                                          const UploadSettings& settings) {
  auto html = readWholeFile(htmlPath);
  if (!html) return FailWrap("read html: ", html.error());
  // The upload goes out without the timeline when it cannot be read.
  std::string csv = readWholeFile(CsvPathFor(htmlPath)).value_or("");

  auto payload = encodeRequest(*html, csv, verdict, meta);
  if (!payload) return Fail(payload.error());

  const std::string url = settings.Base + std::string(kUploadPath);
  if (auto ok = checkURL(url); !ok) return Fail(ok.error());

  globalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Fail("upload failed: cannot start an HTTP client");
  curl_slist* list = nullptr;
  for (const char* h : {"Content-Type: application/json", "Accept: application/json",
                        // Send the body at once instead of waiting for an
                        // interim answer the service may never give.
                        "Expect:"}) {
    curl_slist* next = curl_slist_append(list, h);
    if (!next) {
      curl_slist_free_all(list);
      return Fail("upload failed: out of memory");
    }
    list = next;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);

  Exchange ex;
  ex.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string ua = userAgent();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only web addresses: a base address of another scheme (file:, ftp:)
  // must not turn the upload into something else.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload->data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, ua.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(settings.Timeout).count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (!settings.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.CAFile.c_str());

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK && !ex.headersDone) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return FailWrap("upload failed: ", Error(why));
  }
  // A failure after the answer's headers (our own stop at kMaxAnswer, a
  // dropped connection, the time limit) ends the body at what was read.

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The service's text is shown to the presenter: cut, and with its control
  // characters replaced.
  if (status < 200 || status > 299)
    return Fail(fmt::format("upload HTTP {}: {}", status, EchoText(TrimSpace(ex.body))));

  auto answer = decodeAnswer(ex.body);
  if (!answer) return FailWrap("bad response: ", answer.error());
  if (!answer->url.empty()) {
    if (!IsShareLink(answer->url)) return Fail("bad response: url is not an http or https link");
    return answer->url;
  }
  if (!answer->token.empty()) {
    if (!IsShareToken(answer->token))
      return Fail("bad response: token is not 1 to 256 letters, digits, \"-\", \".\", \"_\" or \"~\"");
    std::string link = settings.Base + std::string(kSharePath) + answer->token;
    if (!IsShareLink(link)) return Fail("share link is not an http or https link: " + EchoText(link));
    return link;
  }
  return Fail("upload response missing url");
}

}  // namespace pv
