// The HTTP client over libcurl: the system's certificate store, an overall
// time limit, redirects only when asked for and only to http or https.

#include <curl/curl.h>
#include <strings.h>

#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "net/http_client.h"

namespace pv {
namespace {

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Exchange {
  HttpResponse resp;
  size_t maxBody = 0;
  bool headersDone = false;  // a final answer's status and headers arrived
  bool follow = false;       // redirects are followed
  bool location = false;     // the current answer block has a Location
  CURL* curl = nullptr;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  size_t room = ex->maxBody - ex->resp.Body.size();
  if (len > room) {
    ex->resp.Body.append(data, room);
    ex->resp.Truncated = true;
    return 0;  // ends the transfer; what we have is the answer
  }
  ex->resp.Body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new answer block: a redirect's or an interim one came before.
    ex->headersDone = false;
    ex->location = false;
  } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    ex->location = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    // An interim "100 Continue" block is followed by the real answer, and
    // so is a redirect that is being followed.
    bool followed = ex->follow && code >= 300 && code < 400 && ex->location;
    if (code >= 200 && !followed) ex->headersDone = true;
  }
  return size * n;
}

}  // namespace

Result<HttpResponse> HttpDo(const HttpRequest& req) {
  GlobalInitOnce();
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return Fail("cannot start an HTTP client");
  CURL* c = h.get();

  curl_slist* list = nullptr;
  for (const std::string& line : req.Headers) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      curl_slist_free_all(list);
      return Fail("out of memory");
    }
    list = next;
  }
  std::unique_ptr<curl_slist, CurlDeleter> headers(list);

  Exchange ex;
  ex.maxBody = req.MaxBody;
  ex.follow = req.MaxRedirects > 0;
  ex.curl = c;
  char errbuf[CURL_ERROR_SIZE] = {};
  long timeoutMs = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(req.Timeout).count());
  if (timeoutMs < 0) timeoutMs = 0;

  curl_easy_setopt(c, CURLOPT_URL, req.URL.c_str());
  // Only web addresses: an address of another scheme (file:, ftp:) must
  // not turn the exchange into something else, nor may a redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (req.MaxRedirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(req.MaxRedirects));
  }
  if (req.Method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.Method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.Body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
  } else {
    return Fail(fmt::format("unsupported method {}", req.Method));
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!req.UserAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, req.UserAgent.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);  // 0 = no limit
  // No signals: timeouts must not use SIGALRM when many threads call us.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (!req.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, req.CAFile.c_str());

  CURLcode rc = curl_easy_perform(c);
  std::string why = rc == CURLE_OK ? "" : (errbuf[0] ? errbuf : curl_easy_strerror(rc));
  if (rc != CURLE_OK && !ex.headersDone) return Fail(why);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.resp.Status);
  // Our own stop at MaxBody is not a failure of the exchange.
  if (rc != CURLE_OK && !ex.resp.Truncated) ex.resp.BodyError = Error(why);
  return std::move(ex.resp);
}

Status CheckURL(const std::string& url) {
  std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
  if (!u) return Fail("parse: out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return Fail(fmt::format("parse \"{}\": {}", url, curl_url_strerror(rc)));
  return {};
}

std::string URLHost(const std::string& url) {
  std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return "";
  std::string out(host);
  curl_free(host);
  return out;
}

}  // namespace pv
