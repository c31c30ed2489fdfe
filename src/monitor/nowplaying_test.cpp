/*
 * Tests FetchNowPlayingLive against a real loopback HTTP server, so every decoding case also
 * passes through the request, the status check and the body limit; URL guessing and probing are
 * tested without one. Each fixture test sets the /api/nowplaying reply with Reply, fetches, then
 * reads back the recorded paths and the last request's headers.
 */
#include "monitor/nowplaying.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "testing/http_server_thread.h"

namespace pv {
namespace {

using namespace std::chrono_literals;

// Reads a file byte for byte from the directory the build passes as PV_FIXTURES_DIR; a missing
// file is not reported here, so the test then fails on its reply instead.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(PV_FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A real HTTP server on loopback. Each test sets the reply of
// /api/nowplaying; the server records what it was asked.
class NowPlayingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs on the server's thread, so what it records is guarded by mu_; the
    // User-Agent and header names are overwritten on each request and so describe only the last
    // one.
    srv_.Get("/api/nowplaying", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard g(mu_);
        paths_.push_back(req.path);
        userAgent_ = req.get_header_value("User-Agent");
        headerNames_.clear();
        for (const auto& [name, value] : req.headers) headerNames_.push_back(name);
      }
      res.status = status_;
      if (!location_.empty()) res.set_header("Location", location_);
      res.set_content(body_, "application/json");
    });
    // Redirect target for StatusAndRedirects: it ignores Reply and always answers with a live
    // presenter named "Moved DJ".
    srv_.Get("/elsewhere/api/nowplaying", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard g(mu_);
        paths_.push_back(req.path);
      }
      res.set_content(R"({"live":{"is_live":true,"streamer_name":"Moved DJ"}})", "application/json");
    });
    srv_.Get("/slow/api/nowplaying", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1s);
      res.set_content("{}", "application/json");
    });
    ASSERT_TRUE(server_.Start(srv_));
    port_ = server_.Port();
    base_ = server_.Base();
  }
  void TearDown() override { server_.Stop(); }
  // Sets what the /api/nowplaying route sends from the next request on; an empty location sends no
  // Location header.
  void Reply(int status, std::string body, std::string location = "") {
    status_ = status;
    body_ = std::move(body);
    location_ = std::move(location);
  }
  std::vector<std::string> Paths() {
    std::lock_guard g(mu_);
    return paths_;
  }

  httplib::Server srv_;
  testing::HttpServerThread server_;
  int port_ = 0;
  std::string base_;
  int status_ = 200;
  std::string body_;
  std::string location_;
  std::mutex mu_;
  std::vector<std::string> paths_;
  std::string userAgent_;
  std::vector<std::string> headerNames_;
};

// streamer doubles as the expected error text; an empty one matches any message, since find("")
// returns 0, so such cases check only that the fetch fails.
struct DecodeCase {
  const char* name;
  std::string body;
  bool ok;
  bool live;
  std::string streamer;  // when ok; else a part of the error message
};

TEST_F(NowPlayingServer, DecodesReplies) {
  // In an array the first live record wins ("Second", not "Third"), and with none live the first
  // record's name comes back with Live false. Keys match in any letter case, and only the first
  // JSON value is read, so trailing text is ignored. 18446744073709551615 exceeds the int64
  // maximum and 1.5 is not an integer, so both fail naming broadcast_start.
  const DecodeCase cases[] = {
      {"object live", R"({"station":{"name":"R"},"live":{"is_live":true,"streamer_name":"DJ One"}})", true, true,
       "DJ One"},
      {"array second live",
       R"([{"live":{"is_live":false,"streamer_name":""}},{"live":{"is_live":true,"streamer_name":"Second"}},)"
       R"({"live":{"is_live":true,"streamer_name":"Third"}}])",
       true, true, "Second"},
      {"array none live",
       R"([{"live":{"is_live":false,"streamer_name":"First"}},{"live":{"is_live":false,"streamer_name":"B"}}])", true,
       false, "First"},
      {"empty array", "[]", false, false, "empty nowplaying"},
      {"empty object", "{}", true, false, ""},
      {"null", "null", true, false, ""},
      {"live null", R"({"live":null})", true, false, ""},
      {"keys in other case", R"({"LIVE":{"Is_Live":true,"STREAMER_NAME":"Caps"}})", true, true, "Caps"},
      {"trailing data ignored", R"({"live":{"is_live":true,"streamer_name":"T"}} not json {)", true, true, "T"},
      {"second value ignored", R"([{"live":{"is_live":true,"streamer_name":"A"}}] [])", true, true, "A"},
      {"broadcast_start int", R"({"live":{"is_live":true,"streamer_name":"S","broadcast_start":1765798500}})", true,
       true, "S"},
      {"broadcast_start null", R"({"live":{"is_live":false,"broadcast_start":null}})", true, false, ""},
      {"unknown keys ignored", R"({"cache":"hit","live":{"art":null,"is_live":true,"streamer_name":"U"}})", true,
       true, "U"},
      {"is_live string", R"({"live":{"is_live":"true"}})", false, false, "is_live"},
      {"broadcast_start string", R"({"live":{"is_live":true,"broadcast_start":"1591548318"}})", false, false,
       "broadcast_start"},
      {"broadcast_start fraction", R"({"live":{"is_live":true,"broadcast_start":1.5}})", false, false,
       "broadcast_start"},
      {"broadcast_start too big", R"({"live":{"broadcast_start":18446744073709551615}})", false, false,
       "broadcast_start"},
      {"streamer_name number", R"({"live":{"streamer_name":7}})", false, false, "streamer_name"},
      {"live not an object", R"({"live":[true]})", false, false, "live"},
      {"station name wrong type", R"({"station":{"name":1},"live":{"is_live":true}})", false, false, "name"},
      {"wrong type in array element", R"([{"live":{"is_live":true}},{"live":{"is_live":1}}])", false, false,
       "is_live"},
      {"top-level number", "42", false, false, ""},
      {"not json", "<html>hello</html>", false, false, ""},
      {"empty body", "", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply(200, c.body);
    auto r = FetchNowPlayingLive(base_, 2s);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->Live, c.live);
      EXPECT_EQ(r->Streamer, c.streamer);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().Message().find(c.streamer), std::string::npos) << r.error().Message();
    }
  }
}

TEST_F(NowPlayingServer, SendsOnlyTheUserAgentToTheTrimmedBase) {
  Reply(200, "{}");
  // The trailing slashes are trimmed before the path is appended, so the one request path must be
  // exactly /api/nowplaying, with no doubled slash.
  ASSERT_TRUE(FetchNowPlayingLive(base_ + "//", 2s).has_value());
  EXPECT_EQ(Paths(), std::vector<std::string>{"/api/nowplaying"});
  EXPECT_EQ(userAgent_, "Tessivane-Pathvigil/1.0");
  // Besides what HTTP itself needs (Host) and what the test server adds
  // about the connection, only the User-Agent.
  for (const auto& name : headerNames_) {
    EXPECT_TRUE(name == "Host" || name == "User-Agent" || name.starts_with("REMOTE_") ||
                name.starts_with("LOCAL_"))
        << name;
  }
}

TEST_F(NowPlayingServer, StatusAndRedirects) {
  struct Case {
    const char* name;
    int status;
    std::string location;
    bool ok;
    std::string want;  // streamer, or the error message
  };
  // A 301 without Location is not followed, and its status becomes the error "HTTP 301". The 302
  // lands on the /elsewhere route, so "Moved DJ" rather than this reply's "Here" proves the
  // redirect was followed. The refused scheme's error text is not checked.
  const Case cases[] = {
      {"not found", 404, "", false, "HTTP 404"},
      {"server error", 500, "", false, "HTTP 500"},
      {"301 without location", 301, "", false, "HTTP 301"},
      {"302 followed", 302, "/elsewhere/api/nowplaying", true, "Moved DJ"},
      {"redirect to another protocol refused", 302, "file:///etc/passwd", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply(c.status, R"({"live":{"is_live":true,"streamer_name":"Here"}})", c.location);
    auto r = FetchNowPlayingLive(base_, 2s);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_TRUE(r->Live);
      EXPECT_EQ(r->Streamer, c.want);
    } else {
      ASSERT_FALSE(r.has_value());
      if (!c.want.empty()) {
        EXPECT_EQ(r.error().Message(), c.want);
      }
    }
  }
}

TEST_F(NowPlayingServer, RedirectLoopStopsAfterTen) {
  // Location points back at the same path, so every answer redirects again until the client's
  // limit of ten redirects ends the loop; 5 s leaves room for all requests.
  Reply(302, "{}", "/api/nowplaying");
  auto r = FetchNowPlayingLive(base_, 5s);
  ASSERT_FALSE(r.has_value());
  // The first request and ten redirects, then the client gives up.
  EXPECT_EQ(Paths().size(), 11u);
}

TEST_F(NowPlayingServer, SlowServerHitsTheTimeLimit) {
  // The server sleeps 1 s, past this 200 ms limit; the error must name the full URL, since
  // failures are wrapped as Get "<url>": <reason>.
  auto r = FetchNowPlayingLive(base_ + "/slow", 200ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("/slow/api/nowplaying"), std::string::npos) << r.error().Message();
}

TEST_F(NowPlayingServer, RealAzuraCastReplies) {
  // Fixture replies with their many extra fields: the array form yields a live presenter, and the
  // single-station form a station with no one live.
  Reply(200, ReadFixture("nowplaying-array.json"));
  auto r = FetchNowPlayingLive(base_, 2s);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->Live);
  EXPECT_EQ(r->Streamer, "DJ Test");

  Reply(200, ReadFixture("nowplaying-station.json"));
  r = FetchNowPlayingLive(base_, 2s);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(r->Live);
  EXPECT_EQ(r->Streamer, "");
}

TEST_F(NowPlayingServer, InvalidUtf8NameIsRepaired) {
  // The two bytes after "DJ " are invalid UTF-8 and are replaced before parsing, so the test
  // checks only the kept prefix and suffix and that U+FFFD appears, not how many replacements
  // there are.
  Reply(200, "{\"live\":{\"is_live\":true,\"streamer_name\":\"DJ \xff\xfe!\"}}");
  auto r = FetchNowPlayingLive(base_, 2s);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(IsValidUtf8(r->Streamer));
  EXPECT_EQ(r->Streamer.substr(0, 3), "DJ ");
  EXPECT_EQ(r->Streamer.back(), '!');
  EXPECT_NE(r->Streamer.find("\xEF\xBF\xBD"), std::string::npos);  // U+FFFD
}

TEST_F(NowPlayingServer, OversizedBodyIsRefused) {
  // A valid reply followed by 2 MiB of padding: the client stops reading.
  Reply(200, R"({"live":{"is_live":true}})" + std::string(2 << 20, ' '));
  auto r = FetchNowPlayingLive(base_, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("larger than"), std::string::npos) << r.error().Message();
}

TEST(FetchNowPlayingLive, BadURLs) {
  // Each must fail: a space in the host, a file URL, text with no scheme, and the empty string,
  // which still becomes "/api/nowplaying" once the path is appended.
  const char* urls[] = {"http://exa mple.org", "file:///etc", "no scheme at all", ""};
  for (const char* u : urls) {
    SCOPED_TRACE(u);
    EXPECT_FALSE(FetchNowPlayingLive(u, 1s).has_value());
  }
}

TEST(GuessNowPlayingURL, Table) {
  struct Case {
    const char* host;
    const char* want;
  };
  // A port, even an empty one after a trailing colon, is dropped and blanks trimmed. Bare
  // "2001:db8::1" has too many colons to split, so the whole text is the host and, as an address
  // literal, yields empty; so do ":8000" with no host and blank input.
  const Case cases[] = {
      {"radio.example.org:8000", "https://radio.example.org"},
      {"radio.example.org", "https://radio.example.org"},
      {"  radio.example.org\t", "https://radio.example.org"},
      {"radio.example.org:", "https://radio.example.org"},
      {"192.0.2.10", ""},
      {"192.0.2.10:8000", ""},
      {"[2001:db8::1]:8000", ""},
      {"2001:db8::1", ""},
      {":8000", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GuessNowPlayingURL(c.host), c.want) << "host: \"" << c.host << "\"";
  }
}

TEST(ProbeNowPlayingURL, EmptyWhenNoGuessOrNoAnswer) {
  // Each host yields either no guess or a guess that gives no Now Playing reply within 500 ms, so
  // the probe returns empty.
  const char* hosts[] = {"", "  ", "192.0.2.10:8005", "[2001:db8::1]:8000",
                         // Guessed as https://localhost; nothing answers there
                         // with a Now Playing reply.
                         "localhost:8005"};
  for (const char* h : hosts) {
    EXPECT_EQ(ProbeNowPlayingURL(h, 500ms), "") << h;
  }
}

}  // namespace
}  // namespace pv
