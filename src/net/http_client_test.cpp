// The HTTP client's contract, run over the platform's implementation
// (libcurl on Linux, WinHTTP under wine) against a real server on loopback.

#include "net/http_client.h"
#include "testing/http_server_thread.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace pv {
namespace {

using namespace std::chrono_literals;

// Runs one loopback server per test with the routes below; seen_ is written by the server's thread
// and read by the test, so both sides take mu_.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.Get("/plain", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    // Records the request and echoes its body with status 201, so the test can compare both what
    // was sent and what came back.
    srv_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard g(mu_);
        seen_ = req;
      }
      res.status = 201;
      res.set_content(req.body, "application/json");
    });
    srv_.Get("/status/500", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("broken", "text/plain");
    });
    // A chain of redirects: /hop/3 → /hop/2 → /hop/1 (absolute paths), then
    // "landed" relative to /hop/1, which is /hop/landed.
    srv_.Get("/hop/landed", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    // /hop/3 and /hop/2 redirect to an absolute path one lower; /hop/1 sends the relative
    // "landed", which resolves to /hop/landed. From /hop/3 that is three redirects before the 200.
    srv_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.status = 302;
      res.set_header("Location", n > 1 ? "/hop/" + std::to_string(n - 1) : "landed");
    });
    // A 301 with no Location header: a client that follows redirects has nowhere to go, so this
    // answer is the final one.
    srv_.Get("/moved-nowhere", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_content("gone", "text/plain");
    });
    // A redirect to a file address; redirects are allowed only to http and https, so the test
    // expects this exchange to fail.
    srv_.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "file:///etc/passwd");
    });
    // 300 KiB, far beyond the 1000-byte cap the truncation test sets.
    srv_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(300 * 1024, 'x'), "text/plain");
    });
    srv_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Two seconds, well past the 300 ms limit of the time-limit case.
      std::this_thread::sleep_for(2s);
      res.set_content("late", "text/plain");
    });
    // A failed start ends the test here, before any request is made.
    ASSERT_TRUE(server_.Start(srv_));
    port_ = server_.Port();
    base_ = server_.Base();
  }
  void TearDown() override { server_.Stop(); }

  // A GET to the test server with a 10 s limit; redirects are followed only when a count above
  // zero is passed.
  HttpRequest Get(const std::string& path, int redirects = 0) {
    HttpRequest r;
    r.URL = base_ + path;
    r.Timeout = 10s;
    r.MaxRedirects = redirects;
    return r;
  }

  httplib::Server srv_;
  testing::HttpServerThread server_;
  int port_ = 0;
  std::string base_;
  std::mutex mu_;
  httplib::Request seen_;
};

// /hop/1 without redirects gives 302 with an empty body because that handler sets none; every case
// must end with no truncation and no body error.
TEST_F(HttpClientTest, AnswersWithStatusAndBody) {
  struct Case {
    const char* path;
    int redirects;
    long status;
    const char* body;
  } cases[] = {
      {"/plain", 0, 200, "hello"},
      {"/status/500", 0, 500, "broken"},
      {"/hop/3", 10, 200, "hello"},         // relative redirects followed
      {"/hop/1", 0, 302, ""},               // not followed when not asked for
      {"/moved-nowhere", 10, 301, "gone"},  // a redirect without Location is the answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = HttpDo(Get(c.path, c.redirects));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->Body, c.body);
    EXPECT_FALSE(r->Truncated);
    EXPECT_FALSE(r->BodyError.has_value());
  }
}

TEST_F(HttpClientTest, PostSendsBodyHeadersAndUserAgent) {
  HttpRequest r;
  r.Method = "POST";
  r.URL = base_ + "/echo";
  // "Expect:" with nothing after the colon removes a header the client may add on its own; the
  // test checks that the server saw none.
  r.Headers = {"Content-Type: application/json", "Accept: application/json", "Expect:"};
  r.Body = R"({"verdict":"stable — µs → …"})";
  r.UserAgent = "Tessivane-Pathvigil/test";
  r.Timeout = 10s;
  auto resp = HttpDo(r);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->Status, 201);
  EXPECT_EQ(resp->Body, r.Body);
  std::lock_guard g(mu_);
  EXPECT_EQ(seen_.body, r.Body);
  EXPECT_EQ(seen_.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen_.get_header_value("Accept"), "application/json");
  EXPECT_EQ(seen_.get_header_value("User-Agent"), "Tessivane-Pathvigil/test");
  EXPECT_FALSE(seen_.has_header("Expect"));
}

TEST_F(HttpClientTest, BodyIsCappedAndMarkedTruncated) {
  HttpRequest r = Get("/big");
  r.MaxBody = 1000;
  auto resp = HttpDo(r);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_TRUE(resp->Truncated);
  // Exactly the first 1000 bytes are kept, and the capped answer still counts as a success.
  EXPECT_EQ(resp->Body, std::string(1000, 'x'));
}

TEST_F(HttpClientTest, Failures) {
  struct Case {
    std::string name;
    HttpRequest req;
    std::string wantPrefix;  // empty: any error
  };
  // /hop/3 needs three redirects, one more than the limit of two.
  HttpRequest tooMany = Get("/hop/3", 2);
  HttpRequest toFile = Get("/to-file", 10);
  HttpRequest slow = Get("/slow");
  slow.Timeout = 300ms;
  HttpRequest ftp;
  ftp.URL = "ftp://127.0.0.1:" + std::to_string(port_) + "/x";
  ftp.Timeout = 5s;
  // A port nothing listens on: bind one, note it, close it.
  int closed = 0;
  {
    httplib::Server tmp;
    // Binds a free port and keeps its number; tmp is destroyed at the end of the block, leaving
    // nothing listening on that port.
    closed = tmp.bind_to_any_port("127.0.0.1");
  }
  HttpRequest refused;
  refused.URL = "http://127.0.0.1:" + std::to_string(closed) + "/";
  refused.Timeout = 5s;
  Case cases[] = {
      {"redirect limit", tooMany, "Maximum (2) redirects followed"},
      {"redirect to another scheme", toFile, ""},
      {"time limit", slow, "Operation timed out"},
      {"scheme other than http", ftp, ""},
      {"nothing listening", refused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = HttpDo(c.req);
    // The streamed status is evaluated only when the assertion fails, that is, when r holds an
    // answer.
    ASSERT_FALSE(r) << "status " << r->Status;
    EXPECT_FALSE(r.error().Message().empty());
    if (!c.wantPrefix.empty()) {
      EXPECT_TRUE(r.error().Message().starts_with(c.wantPrefix)) << r.error().Message();
    }
  }
}

// CheckURL and URLHost must agree: an address that fails to parse also yields an empty host;
// userinfo and port are dropped, and an IPv6 literal keeps its brackets.
TEST(HttpURL, ParsesAndNamesHost) {
  struct Case {
    std::string url;
    bool ok;
    std::string host;
  } cases[] = {
      {"https://share.orvento.example", true, "share.orvento.example"},
      {"http://127.0.0.1:8080/api/public/pathvigil", true, "127.0.0.1"},
      {"https://user@radio.example:8443/x?y=1", true, "radio.example"},
      {"http://[::1]:9000/", true, "[::1]"},
      {"no scheme here", false, ""},
      {"http://", false, ""},
      {"http://host:99999/", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto st = CheckURL(c.url);
    EXPECT_EQ(st.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(st.error().Message().starts_with("parse \"" + c.url + "\": ")) << st.error().Message();
    }
    EXPECT_EQ(URLHost(c.url), c.host);
  }
}

}  // namespace
}  // namespace pv
