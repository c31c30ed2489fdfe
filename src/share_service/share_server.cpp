/*
 * Runs the share service over HTTP or HTTPS: uploads are screened on their headers in PreRoute,
 * then Upload reads the body against a deadline, parses it, stores it under a fresh token and
 * answers with JSON that holds the link. ServeDiag returns a stored page, CSV or verdict for a
 * token under a sandboxing policy. The desk pages work only when a password was set: the
 * password's hash, a cookie session and a per-session anti-forgery token guard the list and the
 * delete form. Create must come first, then Bind, which also starts the hourly retention thread,
 * then Run; Stop ends both. The store, the two rate limiters and the sessions are used by every
 * pool thread that serves a request.
 */
#include "share_service/share_server.h"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/timefmt.h"
#include "share_service/desk_page.h"
#include "share_service/secure_random.h"

namespace pv::share {
namespace {

// PreRoute screens only a POST to exactly this path; the same path gets the upload handler and the
// 405 answers for other methods.
constexpr const char* kUploadPath = "/api/public/pathvigil";
// Upload builds links with this prefix, and ServeDiag and RedactPath strip it; the diag route in
// Routes spells it again in its pattern.
constexpr std::string_view kDiagPrefix = "/diag/";
// Set with Path=/desk, so browsers send it only to the desk pages and never with report or API
// requests.
constexpr const char* kCookie = "pvdesk";
// The page comes from outside: it gets an opaque origin of its own (no
// script, no forms, no same-origin access to the service), may style itself
// and show data: images, and loads nothing else.
constexpr const char* kPagePolicy = "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:";
// The desk loads nothing and runs no script, styles only inline, posts forms back to its own
// origin only, cannot be framed and cannot set a base URL.
constexpr const char* kDeskPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
constexpr int64_t kDaySeconds = 86400;
// The wait between sweeps; the first sweep runs as soon as the sweeper thread starts.
constexpr auto kSweepEvery = std::chrono::hours(1);
// Desk sign-in attempts per client address: each costs a slow hash.
constexpr double kLoginsPerMinute = 10;
constexpr double kLoginBurst = 10;

// The ordered object puts "success" first, then the extra members, then "message", e.g.
// {"success":true,"token":…,"url":…,"message":"report stored"}. The replace handler turns bytes
// that are not valid UTF-8 in a message into U+FFFD, where a plain dump would throw.
void AnswerJson(httplib::Response& res, int status, bool success, const std::string& message,
                const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::ordered_json j;
  j["success"] = success;
  for (const auto& [k, v] : extra.items()) j[k] = v;
  j["message"] = message;
  res.status = status;
  res.set_content(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

// At most 19 digits, so std::stoull never overflows: every 19-digit number is below 2^64, which
// has 20 digits. Empty text, signs and spaces are refused, all of which stoull would otherwise
// accept.
bool DigitsOnly(const std::string& s) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Scans every Cookie header, splits each on ';', trims leading spaces and returns the value of the
// first "name=" part. E.g. "a=1; pvdesk=xyz" gives "xyz", while "pvdeskX=1" is no match because
// '=' must follow the name. An empty value and no cookie both give "".
std::string CookieValue(const httplib::Request& req, std::string_view name) {
  for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; i++) {
    std::string header = req.get_header_value("Cookie", i);
    size_t pos = 0;
    while (pos < header.size()) {
      size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      std::string_view part(header.data() + pos, end - pos);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
        return std::string(part.substr(name.size() + 1));
      // Skips the ';'; on the last part end is the size, so pos passes the end and the loop stops.
      pos = end + 1;
    }
  }
  return {};
}

// A browser names the page a form came from in Origin; one that names
// another site is a forgery attempt. Clients that send no Origin (old
// browsers, scripts) still need the session's anti-forgery token.
bool SameOrigin(const httplib::Request& req) {
  // Without Origin only the session's anti-forgery token in DeskAction stands in the way;
  // DeskLogin has no token and rests on this check alone.
  if (!req.has_header("Origin")) return true;
  std::string origin = req.get_header_value("Origin");
  std::string host = req.get_header_value("Host");
  // An exact match, port included, since Host carries it: "null" from a sandboxed page and an
  // origin on another port both fail.
  return origin == "http://" + host || origin == "https://" + host;
}

// A token in a log line is cut short: the link is the only key to a report.
std::string RedactPath(const std::string& path) {
  // Keeps four characters after the prefix and adds an ellipsis, so "/diag/abcdefgh.csv" logs as
  // "/diag/abcd…"; shorter text is kept whole before the ellipsis.
  if (!path.starts_with(kDiagPrefix)) return path;
  std::string rest = path.substr(kDiagPrefix.size());
  return std::string(kDiagPrefix) + rest.substr(0, 4) + "\u2026";
}

// Used only by the error handler to give an empty error answer a body; any other status reads
// "Error".
std::string ReasonText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

// ServeDiag sets these before its checks, so its 404 and 500 answers carry them too.
void SecurityHeaders(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
}

}  // namespace

// Members are built in declaration order, and settings_ is declared first, so the upload limiter
// reads settings that are already set.
ShareServer::ShareServer(Settings settings, std::unique_ptr<ReportStore> store, ServerHooks hooks)
    : settings_(std::move(settings)),
      hooks_(std::move(hooks)),
      store_(std::move(store)),
      uploadLimit_(settings_.UploadsPerMinute, settings_.UploadBurst),
      loginLimit_(kLoginsPerMinute, kLoginBurst) {
  // The default clock gives whole seconds since the epoch of Now(); uploads are dated and
  // retention cut-offs taken with the same function.
  if (!hooks_.Now)
    hooks_.Now = [] { return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count(); };
  if (!hooks_.Log) hooks_.Log = [](const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); };
}

// The password is moved out before the settings are stored, so settings_ never holds it. An empty
// password leaves deskPassword_ unset, which turns the desk off in PreRoute. A failure returns
// before Routes, and the destructor then runs Stop on a server without http_.
Result<std::unique_ptr<ShareServer>> ShareServer::Create(Settings settings, std::unique_ptr<ReportStore> store,
                                                         ServerHooks hooks) {
  std::string password = std::move(settings.DeskPassword);
  // A moved-from string is in an unspecified state, so it is cleared explicitly.
  settings.DeskPassword.clear();
  std::unique_ptr<ShareServer> s(new ShareServer(std::move(settings), std::move(store), std::move(hooks)));
  if (!password.empty()) {
    auto h = PasswordHash::Make(password, s->hooks_.PasswordIterations);
    // Wiped before the result is checked, so the clear text is overwritten on failure too.
    std::fill(password.begin(), password.end(), '\0');
    if (!h) return Fail(h.error());
    s->deskPassword_ = std::move(*h);
  }
  // A certificate path alone selects TLS, and the key path is loaded with it.
  if (!s->settings_.TlsCert.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(s->settings_.TlsCert.c_str(), s->settings_.TlsKey.c_str());
    if (!tls->is_valid())
      return Fail(fmt::format("tls: cannot load certificate {} with key {}", s->settings_.TlsCert,
                              s->settings_.TlsKey));
    s->http_ = std::move(tls);
  } else {
    s->http_ = std::make_unique<httplib::Server>();
  }
  // Needs http_, so it runs only after the server object exists.
  s->Routes();
  return s;
}

ShareServer::~ShareServer() { Stop(); }

Result<int> ShareServer::Bind() {
  // With port 0 the library picks a port and returns it, or a negative number; otherwise
  // bind_to_port's success is mapped to the configured port or -1.
  int port = settings_.ListenPort == 0 ? http_->bind_to_any_port(settings_.ListenHost)
                                       : (http_->bind_to_port(settings_.ListenHost, settings_.ListenPort)
                                              ? settings_.ListenPort
                                              : -1);
  if (port < 0)
    return Fail(fmt::format("listen {}:{}: cannot bind", settings_.ListenHost, settings_.ListenPort));
  if (settings_.PublicUrl.empty()) {
    bool v6 = settings_.ListenHost.find(':') != std::string::npos;
    publicUrl_ = fmt::format("{}://{}{}{}:{}", settings_.TlsCert.empty() ? "http" : "https", v6 ? "[" : "",
                             settings_.ListenHost, v6 ? "]" : "", port);
  } else {
    publicUrl_ = settings_.PublicUrl;
  }
  // Started here rather than in Run, so that it exists before any thread
  // that may call Stop does.
  if (!sweeper_.joinable()) sweeper_ = std::jthread([this](std::stop_token st) { RetentionLoop(st); });
  return port;
}

// Blocks the calling thread until Stop; a successful Bind must come first.
void ShareServer::Run() { http_->listen_after_bind(); }

// http_ is null when Create failed before making it. request_stop plus notify ends the sweeper's
// hourly wait at once. The join is skipped on the sweeper's own thread, since a thread cannot join
// itself. A second call finds the thread no longer joinable and does nothing more.
void ShareServer::Stop() {
  if (http_) http_->stop();
  if (sweeper_.joinable()) {
    sweeper_.request_stop();
    sweepCv_.notify_all();
    if (sweeper_.get_id() != std::this_thread::get_id()) sweeper_.join();
  }
}

Result<int64_t> ShareServer::SweepOnce() {
  // Widened before multiplying so a large day count cannot overflow int. E.g. 90 days at
  // 1,800,000,000 gives a cut-off of 1,792,224,000.
  int64_t cutoff = hooks_.Now() - static_cast<int64_t>(settings_.RetentionDays) * kDaySeconds;
  return store_->DeleteOlderThan(cutoff);
}

// The mutex is held only around the wait, so a sweep runs unlocked. The predicate never holds, so
// a spurious wake or a bare notify keeps waiting, and only the hour passing or a stop request ends
// the wait.
void ShareServer::RetentionLoop(std::stop_token stop) {
  std::unique_lock lock(sweepMu_);
  while (!stop.stop_requested()) {
    lock.unlock();
    auto n = SweepOnce();
    // A failed sweep is logged and retried an hour later; a sweep that deletes nothing writes no
    // line.
    if (!n)
      hooks_.Log(fmt::format("{} retention: {}", FormatRFC3339(Now()), n.error().Message()));
    else if (*n > 0)
      hooks_.Log(fmt::format("{} retention: deleted {} report(s) older than {} days", FormatRFC3339(Now()), *n,
                             settings_.RetentionDays));
    lock.lock();
    sweepCv_.wait_for(lock, stop, kSweepEvery, [] { return false; });
  }
}

// X-Forwarded-For is read only when the direct peer is the configured proxy. Of several such
// headers the last is used, and of its comma-separated entries the last, trimmed: "A, B" gives
// "B". An empty last entry falls back to the peer's address.
std::string ShareServer::ClientAddr(const httplib::Request& req) const {
  if (settings_.TrustedProxy.empty() || req.remote_addr != settings_.TrustedProxy) return req.remote_addr;
  // The proxy appends the address it saw last; earlier entries come from
  // the client and prove nothing.
  size_t n = req.get_header_value_count("X-Forwarded-For");
  if (n == 0) return req.remote_addr;
  std::string all = req.get_header_value("X-Forwarded-For", n - 1);
  size_t comma = all.rfind(',');
  std::string_view last = TrimSpace(comma == std::string::npos ? std::string_view(all)
                                                               : std::string_view(all).substr(comma + 1));
  return last.empty() ? req.remote_addr : std::string(last);
}

void ShareServer::Routes() {
  httplib::Server& s = *http_;
  // Each request runs on one of Threads workers, so handlers run concurrently against the same
  // store, limiters and sessions.
  s.new_task_queue = [n = settings_.Threads] { return new httplib::ThreadPool(static_cast<size_t>(n)); };
  // The read timeout is used for writes too; it also bounds a client that stops sending in the
  // middle of a body.
  s.set_read_timeout(settings_.ReadTimeoutS, 0);
  s.set_write_timeout(settings_.ReadTimeoutS, 0);
  // One request per connection. The HTTP library keeps reading a kept-alive
  // connection after an answer, and the unread rest of a refused upload
  // would then be read as the next request line, which it buffers without
  // bound; closing after each answer drops that rest unread. The program
  // makes one request per upload, and desk pages load nothing else.
  s.set_keep_alive_max_count(1);
  // The library's own cap on the body, on top of the header checks in PreRoute and the running
  // count in Upload.
  s.set_payload_max_length(settings_.MaxUploadBytes);

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return PreRoute(req, res); });
  // Written once the answer is done, with the proxy-aware client address and the token cut short
  // by RedactPath.
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    hooks_.Log(fmt::format("{} {} \"{} {}\" {} {}", FormatRFC3339(Now()), ClientAddr(req), req.method,
                           RedactPath(req.path), res.status, res.body.size()));
  });
  // Every error has a body: JSON on the API, a short text elsewhere.
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    // An answer that already has a body keeps it, such as the JSON from AnswerJson; empty ones,
    // like ServeDiag's 404, get "404 Not Found" as text or JSON by path.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string reason = ReasonText(res.status);
    if (req.path.starts_with("/api/"))
      AnswerJson(res, res.status, false, reason);
    else
      res.set_content(fmt::format("{} {}\n", res.status, reason), "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Any exception thrown by a handler, on any path including the desk, becomes a JSON 500.
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    AnswerJson(res, 500, false, "internal error");
  });

  // The reader form hands Upload the body in chunks as they arrive, not read beforehand.
  s.Post(kUploadPath, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
    Upload(req, res, r);
  });
  for (auto* method : {"GET", "PUT", "DELETE", "PATCH"}) {
    // A stateless lambda, so the same one serves all four methods, each getting 405 with Allow:
    // POST.
    auto notAllowed = [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Allow", "POST");
      AnswerJson(res, 405, false, "use POST");
    };
    std::string m = method;
    if (m == "GET") s.Get(kUploadPath, notAllowed);
    if (m == "PUT") s.Put(kUploadPath, notAllowed);
    if (m == "DELETE") s.Delete(kUploadPath, notAllowed);
    if (m == "PATCH") s.Patch(kUploadPath, notAllowed);
  }
  // The pattern takes anything after the prefix, slashes included; ServeDiag alone decides what
  // names a report.
  s.Get("/diag/(.*)", [this](const httplib::Request& req, httplib::Response& res) { ServeDiag(req, res); });
  s.Get("/desk", [this](const httplib::Request& req, httplib::Response& res) { DeskList(req, res); });
  s.Post("/desk/login", [this](const httplib::Request& req, httplib::Response& res) { DeskLogin(req, res); });
  s.Post("/desk/logout",
         [this](const httplib::Request& req, httplib::Response& res) { DeskAction(req, res, "logout"); });
  s.Post("/desk/delete",
         [this](const httplib::Request& req, httplib::Response& res) { DeskAction(req, res, "delete"); });
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("Pathvigil share service\n", "text/plain; charset=utf-8");
  });
}

// Runs on the request's headers, before any body is read: an upload that
// is too large, has no length or comes too often is refused here, so its
// body never reaches memory.
httplib::Server::HandlerResponse ShareServer::PreRoute(const httplib::Request& req, httplib::Response& res) {
  // Any path starting with "/desk", "/desk/x" included, answers 404 before routing while no
  // password is set; the desk handlers rely on this when they use deskPassword_.
  if (req.path.starts_with("/desk") && !deskPassword_) {
    res.status = 404;
    res.set_content("404 Not Found\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.path != kUploadPath || req.method != "POST") return httplib::Server::HandlerResponse::Unhandled;

  // A chunked body has no length known in advance, so it cannot be checked against the limit
  // before reading.
  if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) {
    AnswerJson(res, 411, false, "an upload needs a Content-Length");
    return httplib::Server::HandlerResponse::Handled;
  }
  std::string len = req.get_header_value("Content-Length");
  // Repeated Content-Length headers are refused, and DigitsOnly keeps the stoull calls here and in
  // Upload within range.
  if (req.get_header_value_count("Content-Length") != 1 || !DigitsOnly(len)) {
    AnswerJson(res, 400, false, "bad Content-Length");
    return httplib::Server::HandlerResponse::Handled;
  }
  // E.g. a limit of 4096 and a declared 5000 answer 413 with no body byte read.
  if (std::stoull(len) > settings_.MaxUploadBytes) {
    AnswerJson(res, 413, false, fmt::format("report too large: the limit is {} bytes", settings_.MaxUploadBytes));
    return httplib::Server::HandlerResponse::Handled;
  }
  // Counted only after the size checks pass, so a refused oversized request uses up no slot.
  if (!uploadLimit_.Allow(ClientAddr(req))) {
    res.set_header("Retry-After", "60");
    AnswerJson(res, 429, false, "too many uploads from this address; try again in a minute");
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

void ShareServer::Upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
  // The declared length was checked before routing; the deadline bounds a
  // client that sends its body a byte at a time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings_.UploadDeadlineS);
  std::string body;
  // Safe to reserve: PreRoute already held this length to digits and the upload limit.
  body.reserve(static_cast<size_t>(std::stoull(req.get_header_value("Content-Length"))));
  bool late = false;
  bool ok = reader([&](const char* data, size_t n) {
    // Checked only when a chunk arrives; a client that sends nothing is ended by the read timeout
    // instead.
    if (std::chrono::steady_clock::now() > deadline) {
      late = true;
      return false;
    }
    // Returns false without setting late, so a body larger than the limit answers 400.
    if (body.size() + n > settings_.MaxUploadBytes) return false;
    body.append(data, n);
    return true;
  });
  if (!ok) {
    if (late)
      AnswerJson(res, 408, false, "the upload took too long");
    else
      AnswerJson(res, 400, false, "the upload body did not arrive whole");
    return;
  }

  auto up = ParseUpload(body);
  // Frees the raw body before the store is called, so a request holds only the parsed copy from
  // here on.
  body.clear();
  body.shrink_to_fit();
  if (!up) {
    AnswerJson(res, 400, false, up.error().Message());
    return;
  }
  StoredReport rep;
  // Retention compares against this date, so it comes from the same clock hook as the sweep.
  rep.Created = hooks_.Now();
  rep.ClientAddr = ClientAddr(req);
  rep.Body = std::move(*up);
  auto token = NewToken();
  if (!token) {
    hooks_.Log(fmt::format("{} upload: {}", FormatRFC3339(Now()), token.error().Message()));
    AnswerJson(res, 500, false, "could not store the report");
    return;
  }
  rep.Token = *token;
  // On a store failure the token is dropped and the client gets a 500 with no link.
  if (auto stored = store_->Put(rep); !stored) {
    hooks_.Log(fmt::format("{} upload: {}", FormatRFC3339(Now()), stored.error().Message()));
    AnswerJson(res, 500, false, "could not store the report");
    return;
  }
  AnswerJson(res, 201, true, "report stored",
             {{"token", rep.Token}, {"url", publicUrl_ + std::string(kDiagPrefix) + rep.Token}});
}

void ShareServer::ServeDiag(const httplib::Request& req, httplib::Response& res) {
  // req.path is already percent-decoded, so "%2e%2e" arrives as "..": any
  // text that is not exactly a token (plus a known suffix) names nothing.
  std::string rest = req.path.substr(kDiagPrefix.size());
  ReportPart part = ReportPart::Page;
  // "T.csv" asks for the CSV and "T/verdict.txt" for the verdict, anything else for the page; once
  // stripped, what is left must be a whole token, so "T/" or "T.html" name nothing.
  if (rest.ends_with(".csv")) {
    part = ReportPart::Csv;
    rest.resize(rest.size() - 4);
  } else if (rest.ends_with("/verdict.txt")) {
    part = ReportPart::Verdict;
    rest.resize(rest.size() - 12);
  }
  SecurityHeaders(res);
  if (!IsTokenShape(rest)) {
    res.status = 404;
    return;
  }
  // The result is an error (500), an absent part (404) or the content.
  auto got = store_->Get(rest, part);
  if (!got) {
    hooks_.Log(fmt::format("{} read: {}", FormatRFC3339(Now()), got.error().Message()));
    res.status = 500;
    return;
  }
  if (!*got) {
    res.status = 404;
    return;
  }
  // Sent with all three parts, so even a page opened from a download runs sandboxed and is not
  // kept in caches.
  res.set_header("Content-Security-Policy", kPagePolicy);
  res.set_header("Cache-Control", "no-store");
  switch (part) {
    case ReportPart::Page:
      res.set_content(std::move(**got), "text/html; charset=utf-8");
      break;
    case ReportPart::Csv:
      res.set_header("Content-Disposition", "attachment; filename=\"pathvigil-" + rest + ".csv\"");
      res.set_content(std::move(**got), "text/csv; charset=utf-8");
      break;
    case ReportPart::Verdict:
      res.set_header("Content-Disposition", "attachment; filename=\"pathvigil-" + rest + "-verdict.txt\"");
      res.set_content(std::move(**got), "text/plain; charset=utf-8");
      break;
  }
}

// Returns the anti-forgery token of the session named by the cookie, or nullopt when there is no
// cookie or the sessions do not know it; id is filled whenever a cookie value was found.
std::optional<std::string> ShareServer::DeskSession(const httplib::Request& req, std::string* id) {
  std::string sid = CookieValue(req, kCookie);
  if (sid.empty()) return std::nullopt;
  if (id) *id = sid;
  return sessions_.CsrfFor(sid);
}

namespace {
void DeskHeaders(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  // Not no-referrer: under it a browser sends "Origin: null" with the desk's
  // own forms, which SameOrigin must refuse (a sandboxed page's forms say
  // null too). Links to reports are on this origin, so no token leaves it.
  res.set_header("Referrer-Policy", "same-origin");
  res.set_header("Content-Security-Policy", kDeskPolicy);
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Cache-Control", "no-store");
}
// 303 makes the browser follow a form's POST with a GET of the given page.
void SeeOther(httplib::Response& res, const std::string& where) {
  res.status = 303;
  res.set_header("Location", where);
  res.set_content("", "text/plain");
}
}  // namespace

// Without a session it shows the login form with status 200, not an error.
void ShareServer::DeskList(const httplib::Request& req, httplib::Response& res) {
  DeskHeaders(res);
  auto csrf = DeskSession(req);
  if (!csrf) {
    res.set_content(RenderLogin(""), "text/html; charset=utf-8");
    return;
  }
  ListQuery q;
  q.Likely = req.get_param_value("likely");
  q.Text = req.get_param_value("q");
  std::string page = req.get_param_value("page");
  // Six digits at most, so std::stoi fits any int; anything else leaves the query's default page.
  if (DigitsOnly(page) && page.size() < 7) q.Page = std::stoi(page);
  auto list = store_->List(q);
  if (!list) {
    hooks_.Log(fmt::format("{} desk: {}", FormatRFC3339(Now()), list.error().Message()));
    res.status = 500;
    return;
  }
  // The session's anti-forgery token goes into the page's forms, which DeskAction checks on each
  // post.
  res.set_content(RenderDesk(*list, q, *csrf), "text/html; charset=utf-8");
}

void ShareServer::DeskLogin(const httplib::Request& req, httplib::Response& res) {
  DeskHeaders(res);
  // Origin first, then the rate limit, then the slow hash, so refused attempts cost no hashing.
  if (!SameOrigin(req)) {
    res.status = 403;
    res.set_content("403 Forbidden: the form came from another site\n", "text/plain; charset=utf-8");
    return;
  }
  if (!loginLimit_.Allow(ClientAddr(req))) {
    res.status = 429;
    res.set_header("Retry-After", "60");
    res.set_content(RenderLogin("Too many attempts; wait a minute."), "text/html; charset=utf-8");
    return;
  }
  // Dereferenced without a check: PreRoute has already answered 404 for every desk path when no
  // password is set.
  if (!deskPassword_->Verify(req.get_param_value("password"))) {
    res.status = 401;
    res.set_content(RenderLogin("Wrong password."), "text/html; charset=utf-8");
    return;
  }
  // A session that cannot be opened gives a 500 with no cookie.
  auto session = sessions_.Open();
  if (!session) {
    res.status = 500;
    return;
  }
  // Path=/desk keeps the cookie off report and API requests; SameSite=Strict keeps other sites'
  // requests from carrying it.
  res.set_header("Set-Cookie", fmt::format("{}={}; Path=/desk; HttpOnly; Secure; SameSite=Strict", kCookie,
                                           session->Id));
  SeeOther(res, "/desk");
}

// No session gives 401; a foreign Origin or a wrong token gives 403 before any action runs. Logout
// closes the session and expires the cookie with Max-Age 0. Delete ignores a token of the wrong
// shape and still redirects; only a store error gives a 500.
void ShareServer::DeskAction(const httplib::Request& req, httplib::Response& res, const std::string& action) {
  DeskHeaders(res);
  std::string id;
  auto csrf = DeskSession(req, &id);
  if (!csrf) {
    res.status = 401;
    res.set_content(RenderLogin("Sign in first."), "text/html; charset=utf-8");
    return;
  }
  if (!SameOrigin(req) || !SameSecret(req.get_param_value("csrf"), *csrf)) {
    res.status = 403;
    res.set_content("403 Forbidden: the form's anti-forgery token is missing or wrong\n",
                    "text/plain; charset=utf-8");
    return;
  }
  if (action == "logout") {
    sessions_.Close(id);
    res.set_header("Set-Cookie", fmt::format("{}=; Path=/desk; HttpOnly; Secure; SameSite=Strict; Max-Age=0", kCookie));
    SeeOther(res, "/desk");
    return;
  }
  std::string token = req.get_param_value("token");
  if (IsTokenShape(token)) {
    auto gone = store_->Delete(token);
    if (!gone) {
      hooks_.Log(fmt::format("{} desk: {}", FormatRFC3339(Now()), gone.error().Message()));
      res.status = 500;
      return;
    }
  }
  SeeOther(res, "/desk");
}

}  // namespace pv::share
