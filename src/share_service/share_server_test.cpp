/*
 * Runs a real server on a free loopback port with a SQLite store in a temporary directory, a clock
 * the test sets and a log it captures, and drives it through an HTTP client. The tests follow an
 * upload through to its links, refuse forged or malformed requests, check the per-address limits
 * with and without a proxy, the retention cut-off and the background sweep, the redacted request
 * log and the desk's sign-in, list and actions. Running owns the server's thread and stops and
 * joins it when it goes out of scope.
 */
#include "share_service/share_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "share_service/secure_random.h"
#include "share_service/test_support.h"

namespace pv::share {
namespace {

using testing::TempDir;

// The JSON shape the upload parser accepts: the page, the CSV, the verdict and a meta object.
// likely is varied for the desk filter, and duration_s of 125 shows as "2m5s" on the desk.
std::string UploadBody(const std::string& html = "<!DOCTYPE html><title>T</title><p>page</p>",
                       const std::string& likely = "client_path") {
  nlohmann::ordered_json m;
  m["app"] = "pathvigil";
  m["duration_s"] = 125;
  m["endpoint"] = "198.18.0.2:8005";
  m["generated"] = "2026-12-15T12:00:00Z";
  m["likely"] = likely;
  m["pid"] = 99;
  m["process"] = "butt.exe";
  m["remote_ip"] = "198.18.0.2";
  m["version"] = "1.3.1";
  nlohmann::ordered_json j;
  j["html"] = html;
  j["csv"] = "time,rtt_ms\n12:00:00,31\n";
  j["verdict"] = "Your network path dropped.\n\nDetail";
  j["meta"] = m;
  return j.dump();
}

// A real server on a free loopback port, run on a thread of the test's.
class Running {
 public:
  // Whatever the settings say, the host is forced to loopback and the port to 0, and the password
  // is passed through the settings, as in production.
  explicit Running(Settings s = {}, std::string password = "") {
    s.ListenHost = "127.0.0.1";
    s.ListenPort = 0;
    s.DeskPassword = std::move(password);
    auto store = OpenSqliteStore(dir_.File("r.sqlite3"));
    EXPECT_TRUE(store.has_value());
    ServerHooks hooks;
    // Atomic because handler threads and the sweeper read the clock while the test sets it.
    hooks.Now = [this] { return now_.load(); };
    hooks.Log = [this](const std::string& line) {
      std::lock_guard lock(logMu_);
      log_.push_back(line);
    };
    // A low iteration count keeps each sign-in's hash fast in tests.
    hooks.PasswordIterations = 1000;
    auto server = ShareServer::Create(std::move(s), std::move(*store), hooks);
    EXPECT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
    // Bind also starts the sweeper, whose first pass runs before any upload at the default clock.
    port_ = server_->Bind().value();
    thread_ = std::thread([this] { server_->Run(); });
    // The listener is bound already; wait until the loop accepts.
    httplib::Client c = Client();
    // Up to 200 tries 10 ms apart, about two seconds; this request is logged like any other.
    for (int i = 0; i < 200 && !c.Get("/"); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stop makes Run return on the server thread, so the join cannot hang.
  ~Running() {
    server_->Stop();
    thread_.join();
  }
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }
  int Port() const { return port_; }
  ShareServer& Server() { return *server_; }
  void SetNow(int64_t t) { now_ = t; }
  std::vector<std::string> Log() {
    std::lock_guard lock(logMu_);
    return log_;
  }

 private:
  // Declared first so it is destroyed last, after the server and the store that uses its file.
  TempDir dir_;
  std::atomic<int64_t> now_{1'800'000'000};
  std::mutex logMu_;
  std::vector<std::string> log_;
  std::unique_ptr<ShareServer> server_;
  int port_ = 0;
  // Last member; the destructor has joined it before any other member goes away.
  std::thread thread_;
};

// Returns "" on a transport failure and then leaves *status untouched, so callers start it at 0.
std::string PostUpload(httplib::Client& c, const std::string& body, int* status = nullptr) {
  auto res = c.Post("/api/public/pathvigil", body, "application/json");
  if (!res) return "";
  if (status) *status = res->status;
  return res->body;
}

TEST(ShareServer, UploadAnswersWithTheLinkAndTheLinkServesThePage) {
  Running srv;
  auto c = srv.Client();
  httplib::Headers h = {{"User-Agent", "Tessivane-Pathvigil/1.3.1"}, {"Accept", "application/json"}};
  // Non-ASCII text checks that the page comes back byte for byte.
  std::string html = "<!DOCTYPE html>\n<title>T</title><p>caf\u00e9 \u2014 ok</p>\n";
  auto res = c.Post("/api/public/pathvigil", h, UploadBody(html), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto j = nlohmann::json::parse(res->body);
  EXPECT_EQ(j["success"], true);
  std::string token = j["token"];
  EXPECT_TRUE(IsTokenShape(token)) << token;
  EXPECT_EQ(j["url"], srv.Server().PublicUrl() + "/diag/" + token);
  // With no PublicUrl and no certificate, the link base is built from the listen host and the
  // bound port.
  EXPECT_EQ(srv.Server().PublicUrl(), "http://127.0.0.1:" + std::to_string(srv.Port()));
  EXPECT_TRUE(j["message"].is_string());

  auto page = c.Get("/diag/" + token);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, html);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  // Serving a report never opens a desk session.
  EXPECT_FALSE(page->has_header("Set-Cookie"));

  auto csv = c.Get("/diag/" + token + ".csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->status, 200);
  EXPECT_EQ(csv->body, "time,rtt_ms\n12:00:00,31\n");
  EXPECT_EQ(csv->get_header_value("Content-Disposition"), "attachment; filename=\"pathvigil-" + token + ".csv\"");
  EXPECT_EQ(csv->get_header_value("X-Content-Type-Options"), "nosniff");

  auto verdict = c.Get("/diag/" + token + "/verdict.txt");
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->status, 200);
  EXPECT_EQ(verdict->body, "Your network path dropped.\n\nDetail");
  EXPECT_EQ(verdict->get_header_value("Content-Disposition"),
            "attachment; filename=\"pathvigil-" + token + "-verdict.txt\"");
  EXPECT_EQ(verdict->get_header_value("Content-Type"), "text/plain; charset=utf-8");
}

TEST(ShareServer, LinksUseTheConfiguredPublicAddress) {
  Settings s;
  s.PublicUrl = "https://share.example.net";
  Running srv(s);
  auto c = srv.Client();
  auto j = nlohmann::json::parse(PostUpload(c, UploadBody()));
  EXPECT_EQ(j["url"], "https://share.example.net/diag/" + j["token"].get<std::string>());
}

TEST(ShareServer, UnknownTokensAndPathTricksAreA404) {
  Running srv;
  auto c = srv.Client();
  std::string token = nlohmann::json::parse(PostUpload(c, UploadBody()))["token"];
  // A guessed token of the right shape, one letter off, and path tricks.
  std::string off = token;
  // Changes the first character while keeping the token's shape.
  off[0] = off[0] == 'A' ? 'B' : 'A';
  const std::string paths[] = {
      "/diag/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
      "/diag/" + off,
      "/diag/" + token + "/",
      "/diag/" + token + ".html",
      "/diag/" + token + "/../" + token,
      "/diag/../diag/" + token,
      "/diag/%2e%2e/" + token,
      "/diag/%2e%2e%2f%2e%2e%2fetc%2fpasswd",
      "/diag/..%2f..%2f..%2fetc%2fpasswd",
      "/diag/" + token.substr(0, 31),
      "/diag/" + token + "%00",
      "/diag/",
      "/diag/" + token + "/verdict.txt/..",
      "/diag/.csv",
  };
  // Each path must answer 404 and must not carry the stored page's text.
  for (const auto& p : paths) {
    auto res = c.Get(p);
    ASSERT_TRUE(res) << p;
    EXPECT_EQ(res->status, 404) << p;
    EXPECT_EQ(res->body.find("<title>T</title>"), std::string::npos) << p;
  }
}

TEST(ShareServer, RefusesBadUploadsWithJsonAnswers) {
  Settings s;
  s.MaxUploadBytes = 4096;
  Running srv(s);
  auto c = srv.Client();
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"not json", 400, "malformed JSON"},
      {"{}", 400, "missing member \"html\""},
      {UploadBody().replace(UploadBody().find("\"pid\":99"), 8, "\"pid\":\"99\""), 400, "meta.pid"},
      {std::string(5000, ' '), 413, "report too large: the limit is 4096 bytes"},
  };
  for (const auto& cs : cases) {
    int status = 0;
    std::string body = PostUpload(c, cs.body, &status);
    EXPECT_EQ(status, cs.status) << cs.body.substr(0, 40);
    auto j = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << body;
    EXPECT_EQ(j["success"], false);
    EXPECT_NE(j["message"].get<std::string>().find(cs.message), std::string::npos) << j.dump();
  }
  // The 405 comes from the upload path's own handler; the unknown API path gets its JSON 404 from
  // the error handler because it starts with "/api/".
  auto get = c.Get("/api/public/pathvigil");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_TRUE(nlohmann::json::parse(get->body, nullptr, false).is_object());
  auto other = c.Get("/api/public/other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  EXPECT_TRUE(nlohmann::json::parse(other->body, nullptr, false).is_object());
}

// With a burst of 2, two uploads in the same minute pass and the third is refused.
TEST(ShareServer, LimitsUploadsPerClientAddress) {
  Settings s;
  s.UploadsPerMinute = 1;
  s.UploadBurst = 2;
  Running srv(s);
  auto c = srv.Client();
  int a = 0, b = 0, d = 0;
  PostUpload(c, UploadBody(), &a);
  PostUpload(c, UploadBody(), &b);
  std::string third = PostUpload(c, UploadBody(), &d);
  EXPECT_EQ(a, 201);
  EXPECT_EQ(b, 201);
  EXPECT_EQ(d, 429);
  EXPECT_EQ(nlohmann::json::parse(third)["success"], false);
}

TEST(ShareServer, BehindATrustedProxyTheForwardedAddressIsLimited) {
  Settings s;
  s.UploadsPerMinute = 1;
  s.UploadBurst = 1;
  // The test client connects from this address, so the server reads X-Forwarded-For.
  s.TrustedProxy = "127.0.0.1";
  Running srv(s);
  auto c = srv.Client();
  auto from = [&](const std::string& xff) {
    auto res = c.Post("/api/public/pathvigil", {{"X-Forwarded-For", xff}}, UploadBody(), "application/json");
    return res ? res->status : 0;
  };
  EXPECT_EQ(from("203.0.113.1"), 201);
  EXPECT_EQ(from("203.0.113.1"), 429);
  EXPECT_EQ(from("203.0.113.2"), 201);
  // A client's own entry before the proxy's does not make a new address.
  EXPECT_EQ(from("198.51.100.9, 203.0.113.2"), 429);
}

TEST(ShareServer, RetentionDeletesReportsOlderThanTheSetting) {
  Settings s;
  s.RetentionDays = 90;
  Running srv(s);
  auto c = srv.Client();
  srv.SetNow(1'800'000'000);
  std::string oldToken = nlohmann::json::parse(PostUpload(c, UploadBody()))["token"];
  srv.SetNow(1'800'000'000 + 30 * 86400);
  std::string newToken = nlohmann::json::parse(PostUpload(c, UploadBody()))["token"];

  // At +90 days the cut-off equals the old report's date, so nothing is deleted; one second later
  // the cut-off passes it and the count is 1. The 30-day report survives both.
  srv.SetNow(1'800'000'000 + 90 * 86400);  // exactly 90 days: kept
  EXPECT_EQ(srv.Server().SweepOnce().value(), 0);
  srv.SetNow(1'800'000'000 + 90 * 86400 + 1);
  EXPECT_EQ(srv.Server().SweepOnce().value(), 1);
  EXPECT_EQ(c.Get("/diag/" + oldToken)->status, 404);
  EXPECT_EQ(c.Get("/diag/" + newToken)->status, 200);
}

// No SweepOnce call here: the sweeper's first pass, started by Bind, should remove the 91-day
// report and keep the 89-day one.
TEST(ShareServer, SweepsOldReportsByItselfOnceItStarts) {
  TempDir dir;
  const int64_t now = 1'800'000'000;
  auto store = OpenSqliteStore(dir.File("r.sqlite3"));
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->Put(testing::SampleReport(testing::TokenFor(1), now - 91 * 86400)).has_value());
  ASSERT_TRUE((*store)->Put(testing::SampleReport(testing::TokenFor(2), now - 89 * 86400)).has_value());
  Settings s;
  s.ListenHost = "127.0.0.1";
  s.ListenPort = 0;
  ServerHooks hooks;
  hooks.Now = [now] { return now; };
  hooks.Log = [](const std::string&) {};
  auto server = ShareServer::Create(s, std::move(*store), hooks);
  ASSERT_TRUE(server.has_value());
  int port = (*server)->Bind().value();
  std::thread run([&] { (*server)->Run(); });
  httplib::Client c("127.0.0.1", port);
  int oldStatus = 0;
  // Polls up to 500 times at 10 ms, about five seconds, for the first sweep to finish.
  for (int i = 0; i < 500; i++) {
    auto res = c.Get("/diag/" + testing::TokenFor(1));
    oldStatus = res ? res->status : 0;
    if (oldStatus == 404) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(oldStatus, 404);
  auto kept = c.Get("/diag/" + testing::TokenFor(2));
  EXPECT_EQ(kept ? kept->status : 0, 200);
  (*server)->Stop();
  run.join();
}

TEST(ShareServer, LogsOneLinePerRequestWithoutWholeTokens) {
  Running srv;
  auto c = srv.Client();
  // The start-up request of Running has been logged by now, or will be
  // within a moment; wait for it so it is not counted below.
  for (int i = 0; i < 500 && srv.Log().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  size_t before = srv.Log().size();
  std::string token = nlohmann::json::parse(PostUpload(c, UploadBody()))["token"];
  c.Get("/diag/" + token);
  c.Get("/nothing");
  // The line is written after the answer has gone out.
  auto log = srv.Log();
  // Lines are written after the answers go out, so the test polls until all three have arrived.
  for (int i = 0; i < 500 && log.size() < before + 3; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = srv.Log();
  }
  ASSERT_EQ(log.size(), before + 3);
  // Lines come from the threads that served each request, so in any order.
  std::vector<std::string> fresh(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
  // The first pattern also checks the client address; the second requires the token cut to four
  // characters and an ellipsis.
  const std::regex want[] = {
      std::regex(R"(127\.0\.0\.1 "POST /api/public/pathvigil" 201 \d+$)"),
      std::regex(std::string(R"("GET /diag/.{4})") + "\u2026" + R"(" 200 \d+$)"),
      std::regex(R"("GET /nothing" 404 \d+$)"),
  };
  for (const auto& re : want) {
    int matches = 0;
    for (const auto& line : fresh) matches += std::regex_search(line, re);
    EXPECT_EQ(matches, 1) << ::testing::PrintToString(fresh);
  }
  // No line may carry the whole token.
  for (const auto& line : fresh) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST(ShareServer, DeskIsOffWithoutAPassword) {
  Running srv;
  auto c = srv.Client();
  // PreRoute answers 404 for every desk path while no password is set, and uploads keep working.
  for (const char* p : {"/desk", "/desk/x"}) EXPECT_EQ(c.Get(p)->status, 404) << p;
  EXPECT_EQ(c.Post("/desk/login", "password=", "application/x-www-form-urlencoded")->status, 404);
  int status = 0;
  PostUpload(c, UploadBody(), &status);
  EXPECT_EQ(status, 201);
}

// Signs in with the form and returns the session cookie's value.
std::string SignIn(httplib::Client& c, const std::string& password, int* status = nullptr) {
  // The password is sent form-encoded, so callers encode it themselves.
  auto res = c.Post("/desk/login", "password=" + password, "application/x-www-form-urlencoded");
  if (!res) return "";
  if (status) *status = res->status;
  std::smatch m;
  std::string cookie = res->get_header_value("Set-Cookie");
  // The whole header must match, so any change to the cookie's attributes makes SignIn return "".
  if (!std::regex_match(cookie, m, std::regex(R"re(pvdesk=([A-Za-z0-9_-]+); Path=/desk; HttpOnly; Secure; SameSite=Strict)re")))
    return "";
  return m[1];
}

std::string CsrfOf(const std::string& page) {
  std::smatch m;
  // Takes the anti-forgery token from the hidden field of the desk page's forms.
  if (!std::regex_search(page, m, std::regex(R"re(name="csrf" value="([A-Za-z0-9_-]+)")re"))) return "";
  return m[1];
}

TEST(ShareServer, DeskNeedsTheRightPassword) {
  Running srv({}, "correct horse");
  auto c = srv.Client();
  auto anon = c.Get("/desk");
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 200);
  EXPECT_NE(anon->body.find("name=\"password\""), std::string::npos);
  EXPECT_EQ(anon->body.find("<table>"), std::string::npos);

  int status = 0;
  EXPECT_EQ(SignIn(c, "wrong", &status), "");
  EXPECT_EQ(status, 401);
  // An empty password is refused like a wrong one.
  EXPECT_EQ(SignIn(c, "", &status), "");
  EXPECT_EQ(status, 401);
  // A made-up session cookie is no session.
  auto forged = c.Get("/desk", {{"Cookie", "pvdesk=" + std::string(43, 'A')}});
  EXPECT_EQ(forged->body.find("Sign out"), std::string::npos);

  // "%20" decodes to the space in the password.
  std::string sid = SignIn(c, "correct%20horse", &status);
  EXPECT_EQ(status, 303);
  ASSERT_FALSE(sid.empty());
  auto desk = c.Get("/desk", {{"Cookie", "pvdesk=" + sid}});
  ASSERT_TRUE(desk);
  EXPECT_NE(desk->body.find("Sign out"), std::string::npos);
  EXPECT_EQ(desk->get_header_value("X-Frame-Options"), "DENY");
}

TEST(ShareServer, DeskListsFiltersAndPages) {
  Running srv({}, "pw");
  auto c = srv.Client();
  // Three "stable" reports and one "server_side", so the full list counts 4 and the filter counts
  // 1.
  for (int i = 0; i < 3; i++) PostUpload(c, UploadBody("<p>x</p>", "stable"));
  std::string red = nlohmann::json::parse(PostUpload(c, UploadBody("<p>y</p>", "server_side")))["token"];
  std::string sid = SignIn(c, "pw");
  httplib::Headers h = {{"Cookie", "pvdesk=" + sid}};
  auto all = c.Get("/desk", h)->body;
  EXPECT_NE(all.find("<span class=\"badge server_side\""), std::string::npos);
  EXPECT_NE(all.find("href=\"/diag/" + red + "\""), std::string::npos);
  EXPECT_NE(all.find("butt.exe"), std::string::npos);
  EXPECT_NE(all.find("198.18.0.2:8005"), std::string::npos);
  // 125 seconds shows as 2 minutes and 5 seconds.
  EXPECT_NE(all.find("2m5s"), std::string::npos);
  EXPECT_NE(all.find("Your network path dropped."), std::string::npos);
  EXPECT_NE(all.find("4 reports"), std::string::npos);

  auto onlyRed = c.Get("/desk?likely=server_side", h)->body;
  EXPECT_NE(onlyRed.find("1 report \u00B7"), std::string::npos);
  // The search text is "<script>", percent-encoded in the URL.
  auto none = c.Get("/desk?q=%3Cscript%3E", h)->body;
  EXPECT_NE(none.find("No reports."), std::string::npos);
  EXPECT_EQ(none.find("<script>"), std::string::npos);  // the search text comes back escaped
  EXPECT_NE(none.find("&lt;script&gt;"), std::string::npos);
}

TEST(ShareServer, DeskActionsRefuseForgedRequests) {
  Running srv({}, "pw");
  auto c = srv.Client();
  std::string token = nlohmann::json::parse(PostUpload(c, UploadBody()))["token"];
  std::string sid = SignIn(c, "pw");
  std::string csrf = CsrfOf(c.Get("/desk", {{"Cookie", "pvdesk=" + sid}})->body);
  ASSERT_FALSE(csrf.empty());
  const std::string form = "token=" + token;
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string body;
    int status;
  } cases[] = {
      {"no session", {}, form + "&csrf=" + csrf, 401},
      {"no anti-forgery token", {{"Cookie", "pvdesk=" + sid}}, form, 403},
      {"wrong anti-forgery token", {{"Cookie", "pvdesk=" + sid}}, form + "&csrf=" + std::string(43, 'A'), 403},
      {"another site's form", {{"Cookie", "pvdesk=" + sid}, {"Origin", "https://evil.example"}},
       form + "&csrf=" + csrf, 403},
      // A sandboxed page (an uploaded report) posts with an opaque origin.
      {"a sandboxed page's form", {{"Cookie", "pvdesk=" + sid}, {"Origin", "null"}}, form + "&csrf=" + csrf, 403},
  };
  // Every case must leave the report in place, so its link still answers 200.
  for (const auto& cs : cases) {
    auto res = c.Post("/desk/delete", cs.headers, cs.body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << cs.what;
    EXPECT_EQ(res->status, cs.status) << cs.what;
    EXPECT_EQ(c.Get("/diag/" + token)->status, 200) << cs.what;
  }
  // Sign-in from another site's form is refused as well.
  auto foreignLogin = c.Post("/desk/login", {{"Origin", "https://evil.example"}}, "password=pw",
                             "application/x-www-form-urlencoded");
  // DeskLogin refuses on Origin before the rate limit or the password are checked.
  EXPECT_EQ(foreignLogin->status, 403);

  // The real form of the session works.
  auto ok = c.Post("/desk/delete",
                   {{"Cookie", "pvdesk=" + sid}, {"Origin", "http://127.0.0.1:" + std::to_string(srv.Port())}},
                   form + "&csrf=" + csrf, "application/x-www-form-urlencoded");
  EXPECT_EQ(ok->status, 303);
  EXPECT_EQ(c.Get("/diag/" + token)->status, 404);

  // After signing out the session is gone.
  auto out = c.Post("/desk/logout", {{"Cookie", "pvdesk=" + sid}}, "csrf=" + csrf, "application/x-www-form-urlencoded");
  // No Origin is sent here: SameOrigin lets a missing Origin through, and the anti-forgery token
  // alone carries the request.
  EXPECT_EQ(out->status, 303);
  EXPECT_EQ(c.Get("/desk", {{"Cookie", "pvdesk=" + sid}})->body.find("Sign out"), std::string::npos);
}

}  // namespace
}  // namespace pv::share
