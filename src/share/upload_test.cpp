/*
 * Tests the upload client against a loopback fake share service that records each request it gets
 * and replies with a status and body the test sets. Cases reach the client either through the
 * PATHVIGIL_SHARE_BASE variable, set by EnvOverride for one scope, or through UploadSettings. They
 * check the JSON document sent, how each answer becomes a link or an error, the time limit,
 * unusable base addresses and HTTPS trust through CAFile. CsvPathFor, ShareBase and ShareHost are
 * tested on their own.
 */
#include "share/upload.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"
#include "share_base.h"
#include "testing/env_override.h"
#include "testing/http_server_thread.h"

namespace pv {
namespace {

using namespace std::chrono_literals;
using pv::testing::EnvOverride;
using pv::testing::TempDir;

// One received request, with the header values copied out while the handler holds the lock.
struct SeenRequest {
  std::string method, path, body, contentType, userAgent, accept;
};

// A share service on loopback that answers every upload with one fixed
// answer and records what it received.
class FakeShareService {
 public:
  // Takes the server as a parameter so the HTTPS test can pass an SSLServer. The handler is
  // registered before the server thread starts.
  explicit FakeShareService(std::unique_ptr<httplib::Server> srv = std::make_unique<httplib::Server>())
      : srv_(std::move(srv)) {
    // Every POST to the upload path is recorded and gets the same reply, whatever its body.
    srv_->Post("/api/public/pathvigil", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on the server's thread while the test thread reads seen_ through
        // Seen(), so both sides take mu_.
        std::lock_guard lock(mu_);
        seen_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type"),
                         req.get_header_value("User-Agent"), req.get_header_value("Accept")});
      }
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    server_.Start(*srv_);
  }
  // Stopping in the destructor body ends request handling before any member the handler touches,
  // such as seen_ and mu_, is destroyed.
  ~FakeShareService() { server_.Stop(); }

  // Sets the reply for the uploads that follow. ReadsTheAnswer calls it once per case on the same
  // service.
  void Answer(int status, std::string body) {
    status_ = status;
    body_ = std::move(body);
  }
  std::string Base(const char* scheme = "http") const { return server_.Base(scheme); }
  // Returns a copy, so a test can take the count before an upload and compare it afterwards.
  std::vector<SeenRequest> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Declared before server_, so the server object outlives the thread wrapper that serves it.
  std::unique_ptr<httplib::Server> srv_;
  pv::testing::HttpServerThread server_;
  int status_ = 200;
  // With no call to Answer, the reply is an empty object.
  std::string body_ = "{}";
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// 2025-03-01 13:25:30 UTC
TimePoint SampleTime() { return std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 13h + 25min + 30s; }

// NPURL holds "secret-np", which the first test requires never to appear in the upload. Duration
// 59900 ms should arrive as duration_s 59.
Meta SampleMeta() {
  Meta m;
  m.GeneratedAt = SampleTime();
  m.Process = "2 streams";
  m.PID = 4242;
  m.Endpoint = "multi-stream";
  m.RemoteIP = "192.0.2.10";
  m.NPURL = "https://radio.example/secret-np";
  m.Duration = 59900ms;
  return m;
}

Verdict SampleVerdict() {
  return {.Summary = "Dropouts point at this PC's path.",
          .Likely = "client_path",
          .Details = {"Disconnects: 2", "Max RTT: 420 ms"}};
}

// One upload case: csvName is written beside the page unless it is empty, and wantCsv is both that
// file's content and the expected "csv" member.
struct RequestCase {
  const char* label;
  const char* htmlName;
  const char* csvName;  // written beside the page; "" for none
  Verdict verdict;
  const char* wantVerdict;
  const char* wantCsv;
};

// The third case shows that a page without a final ".html" has its timeline at the name plus
// ".csv". The second shows that a missing timeline is sent as an empty string and is not an error.
const RequestCase kRequestCases[] = {
    {.label = "page with its timeline",
     .htmlName = "pathvigil-2025-03-01_142530.html",
     .csvName = "pathvigil-2025-03-01_142530.csv",
     .verdict = SampleVerdict(),
     .wantVerdict = "Dropouts point at this PC's path.\n\nDisconnects: 2\nMax RTT: 420 ms",
     .wantCsv = "time,tcp\n2025-03-01 14:25:30,UP\n"},
    {.label = "timeline missing",
     .htmlName = "report.html",
     .csvName = "",
     .verdict = {.Summary = "Stable session.", .Likely = "stable", .Details = {}},
     .wantVerdict = "Stable session.",
     .wantCsv = ""},
    {.label = "page name without .html",
     .htmlName = "report.htm",
     .csvName = "report.htm.csv",
     .verdict = {.Summary = "Stable session.", .Likely = "stable", .Details = {}},
     .wantVerdict = "Stable session.",
     .wantCsv = "time,tcp\n2025-03-01 14:25:30,UP\n"},
};

// Each case runs against the same service in a fresh directory. The service's base address reaches
// the client only through the environment.
TEST(UploadReportToOrvento, SendsTheReportAsOneJsonDocument) {
  // TZ is set to UTC for the test, and tzset makes the C library's local-time functions reread it.
  // Both are undone at the end.
  EnvOverride tz("TZ", "UTC");
  tzset();
  FakeShareService svc;
  svc.Answer(200, R"({"url":"https://share.example/diag/x"})");
  EnvOverride base("PATHVIGIL_SHARE_BASE", svc.Base());
  // The title has a multi-byte sequence and double quotes, so the "html" member must survive JSON
  // escaping byte for byte.
  const std::string page = "<!doctype html><title>Report \xE2\x80\x94 \"quotes\"</title>\n";

  for (const auto& c : kRequestCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write(c.htmlName, page);
    // *c.csvName is zero only for an empty name, which means no timeline file.
    if (*c.csvName) dir.Write(c.csvName, c.wantCsv);
    // Earlier cases' requests remain in the record, so exactly one new request is expected per
    // upload.
    size_t before = svc.Seen().size();

    auto link = UploadReportToOrvento(dir.File(c.htmlName), c.verdict, SampleMeta());
    ASSERT_TRUE(link) << link.error().Message();
    EXPECT_EQ(*link, "https://share.example/diag/x");

    auto seen = svc.Seen();
    ASSERT_EQ(seen.size(), before + 1);
    const SeenRequest& r = seen.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/public/pathvigil");
    EXPECT_EQ(r.contentType, "application/json");
    EXPECT_EQ(r.userAgent, "Tessivane-Pathvigil/1.3.1");
    EXPECT_EQ(r.accept, "application/json");

    // ordered_json keeps members in document order, so the key lists below check order as well as
    // presence.
    auto doc = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"html", "csv", "verdict", "meta"}));
    EXPECT_EQ(doc["html"], page);
    EXPECT_EQ(doc["csv"], c.wantCsv);
    // In the first case the verdict text is the summary, a blank line, then each detail on its own
    // line. With no details it is the summary alone.
    EXPECT_EQ(doc["verdict"], c.wantVerdict);

    const auto& meta = doc["meta"];
    std::vector<std::string> metaKeys;
    for (const auto& [k, v] : meta.items()) metaKeys.push_back(k);
    // The meta keys arrive in alphabetical order, and "np_url" is absent.
    EXPECT_EQ(metaKeys, (std::vector<std::string>{"app", "duration_s", "endpoint", "generated", "likely", "pid",
                                                  "process", "remote_ip", "version"}));
    EXPECT_EQ(meta["app"], "pathvigil");
    EXPECT_TRUE(meta["duration_s"].is_number_integer());
    EXPECT_EQ(meta["duration_s"], 59);  // 59.9 s, fraction cut off
    EXPECT_EQ(meta["endpoint"], "multi-stream");
    EXPECT_EQ(meta["generated"], "2025-03-01T13:25:30Z");
    EXPECT_EQ(meta["likely"], c.verdict.Likely);
    // The PID must be an unsigned JSON integer, not a string or a float.
    EXPECT_TRUE(meta["pid"].is_number_unsigned());
    EXPECT_EQ(meta["pid"], 4242);
    EXPECT_EQ(meta["process"], "2 streams");
    EXPECT_EQ(meta["remote_ip"], "192.0.2.10");
    EXPECT_EQ(meta["version"], "1.3.1");
    // The Now Playing address stays on this PC.
    EXPECT_EQ(r.body.find("secret-np"), std::string::npos);
  }
  unsetenv("TZ");
  tzset();
}

// Bytes that are not valid UTF-8, in the page and in a meta string, are replaced by the same
// three-byte sequence as kRep, and the upload still succeeds. The base comes from UploadSettings
// here, not from the environment.
TEST(UploadReportToOrvento, InvalidUtf8IsRepairedNotFatal) {
  FakeShareService svc;
  svc.Answer(200, R"({"url":"https://share.example/diag/y"})");
  TempDir dir;
  dir.Write("r.html", "caf\xE9 page");
  Meta meta = SampleMeta();
  meta.Process = "enc\xFF";
  UploadSettings s;
  s.Base = svc.Base();
  auto link = UploadReportToOrvento(dir.File("r.html"), SampleVerdict(), meta, s);
  ASSERT_TRUE(link) << link.error().Message();
  auto doc = nlohmann::json::parse(svc.Seen().at(0).body);
  EXPECT_EQ(doc["html"], "caf\xEF\xBF\xBD page");
  EXPECT_EQ(doc["meta"]["process"], "enc\xEF\xBF\xBD");
}

// When wantError is empty, wantErrorPrefix is checked instead, and the decoder's own message must
// follow it.
struct AnswerCase {
  const char* label;
  int status;
  std::string body;
  std::string wantLink;   // "{base}" stands for the base address
  std::string wantError;  // exact text; "" for success
  std::string wantErrorPrefix = "";
};

// 1 << 20 is 1,048,576 bytes. Twice that is longer than the 1 MiB the client reads of an answer.
const std::string kMiB(1 << 20, 'x');
const std::string kEll = "\xe2\x80\xa6";
const std::string kRep = "\xef\xbf\xbd";
const std::string kBadURL = "bad response: url is not an http or https link";
const std::string kBadToken = "bad response: token is not 1 to 256 letters, digits, \"-\", \".\", \"_\" or \"~\"";

const AnswerCase kAnswerCases[] = {
    {"url wins over token", 200, R"({"success":false,"token":"tok","url":"https://s.example/diag/u1","message":"m"})",
     "https://s.example/diag/u1", ""},
    {"token only, 201", 201, R"({"token":"tok123"})", "{base}/diag/tok123", ""},
    {"empty url falls back to token", 200, R"({"url":"","token":"t2"})", "{base}/diag/t2", ""},
    {"keys in any letter case", 200, R"({"URL":"https://s.example/diag/U"})", "https://s.example/diag/U", ""},
    {"token key in any letter case", 202, R"({"Token":"T3"})", "{base}/diag/T3", ""},
    {"null members are empty", 200, R"({"url":null,"token":"t4"})", "{base}/diag/t4", ""},
    {"empty object", 200, "{}", "", "upload response missing url"},
    {"not JSON", 200, "<html>oops</html>", "", "", "bad response: "},
    {"a JSON array", 200, "[]", "", "", "bad response: "},
    {"url of the wrong type", 200, R"({"url":5})", "", "", "bad response: "},
    {"413 with a message between white space", 413, " \n\tPayload too large\r\n ", "",
     "upload HTTP 413: Payload too large"},
    {"500 with an empty body", 500, "", "", "upload HTTP 500: "},
    // The body is read up to 1 MiB, and only its first 200 characters are
    // shown, with control characters replaced.
    {"error body cut for the screen", 500, kMiB + kMiB, "", "upload HTTP 500: " + std::string(199, 'x') + kEll},
    {"error body with escape codes", 500, "\x1b[2J\x1b[31mShare link (copied): http://evil/\r\n\x07", "",
     "upload HTTP 500: " + kRep + "[2J" + kRep + "[31mShare link (copied): http://evil/" + kRep + kRep + kRep},
    {"success body cut at 1 MiB", 200, R"({"url":"https://s.example/diag/big","pad":")" + kMiB + "\"}", "", "",
     "bad response: "},
    // Only a clean web address is a link; a token is one URL-safe segment.
    {"https link with query and fragment", 200, R"({"url":"HTTPS://s.example:8443/diag/a?b=c#d"})",
     "HTTPS://s.example:8443/diag/a?b=c#d", ""},
    {"javascript link", 200, R"({"url":"javascript:alert(1)//\u001b]0;x\u0007\r\nInjected line"})", "", kBadURL},
    {"javascript link even with a token", 200, R"j({"url":"javascript:alert(1)","token":"ok"})j", "", kBadURL},
    {"file link", 200, R"({"url":"file:///etc/passwd"})", "", kBadURL},
    {"relative link", 200, R"({"url":"/diag/x"})", "", kBadURL},
    {"no host", 200, R"({"url":"http:///diag/x"})", "", kBadURL},
    {"white space", 200, R"({"url":"https://s.example/diag/x y"})", "", kBadURL},
    {"trailing line break", 200, R"({"url":"https://s.example/diag/x\n"})", "", kBadURL},
    {"escape code", 200, R"({"url":"https://s.example/\u001b[2J"})", "", kBadURL},
    {"direction override", 200, R"({"url":"https://s.example/\u202Egpj.exe"})", "", kBadURL},
    {"link of 2048 characters", 200, R"({"url":"https://s.example/)" + std::string(2048 - 18, 'a') + "\"}",
     "https://s.example/" + std::string(2048 - 18, 'a'), ""},
    {"link of 2049 characters", 200, R"({"url":"https://s.example/)" + std::string(2049 - 18, 'a') + "\"}", "",
     kBadURL},
    {"token with a slash", 201, R"({"token":"../../evil"})", "", kBadToken},
    {"token with a query", 201, R"({"token":"t?x=https://evil"})", "", kBadToken},
    {"token with control characters", 201, R"({"token":"t\u001b]0;x\u0007\r\n"})", "", kBadToken},
    {"token with a space", 201, R"({"token":"a b"})", "", kBadToken},
    {"token of 256 characters", 201, R"({"token":")" + std::string(256, 'T') + "\"}",
     "{base}/diag/" + std::string(256, 'T'), ""},
    {"token of 257 characters", 201, R"({"token":")" + std::string(257, 'T') + "\"}", "", kBadToken},
    {"URL-safe token", 201, R"({"token":"aZ09-._~"})", "{base}/diag/aZ09-._~", ""},
};

// Replaces only the first "{base}", which is 6 characters long. A string without it is returned
// unchanged.
std::string WithBase(std::string s, const std::string& base) {
  auto at = s.find("{base}");
  if (at != std::string::npos) s.replace(at, 6, base);
  return s;
}

// One service and one page serve all the cases, and only the answer changes between them.
TEST(UploadReportToOrvento, ReadsTheAnswer) {
  FakeShareService svc;
  EnvOverride base("PATHVIGIL_SHARE_BASE", svc.Base());
  TempDir dir;
  dir.Write("r.html", "<p>report</p>");
  for (const auto& c : kAnswerCases) {
    SCOPED_TRACE(c.label);
    svc.Answer(c.status, c.body);
    auto link = UploadReportToOrvento(dir.File("r.html"), SampleVerdict(), SampleMeta());
    if (!c.wantLink.empty()) {
      ASSERT_TRUE(link) << link.error().Message();
      EXPECT_EQ(*link, WithBase(c.wantLink, svc.Base()));
      continue;
    }
    // Streaming *link is reached only when an error was expected but a link came back.
    ASSERT_FALSE(link) << *link;
    const std::string& msg = link.error().Message();
    if (!c.wantError.empty()) {
      // Comparing sizes first gives a short failure for the 1 MiB cases. The message in the output
      // is cut to 200 characters for the same reason.
      EXPECT_EQ(msg.size(), c.wantError.size());
      EXPECT_TRUE(msg == c.wantError) << msg.substr(0, 200);
    } else {
      EXPECT_TRUE(msg.starts_with(c.wantErrorPrefix)) << msg.substr(0, 200);
      // The decoder's own message follows the prefix and stays attached.
      EXPECT_GT(msg.size(), c.wantErrorPrefix.size());
      // The error wraps the decoder's error as its cause, and the whole message is exactly the
      // prefix followed by the cause's message.
      ASSERT_NE(link.error().Cause(), nullptr);
      EXPECT_EQ(c.wantErrorPrefix + link.error().Cause()->Message(), msg);
      // The decoder quotes the answer: what is shown stays short.
      EXPECT_LE(msg.size(), 1024u);
    }
    // No message from any case, whether link, token or body, may carry a raw escape byte to the
    // terminal.
    EXPECT_EQ(msg.find('\x1b'), std::string::npos);
  }
}

// A page that cannot be read fails before any connection, and the error names the path with the
// system's reason.
TEST(UploadReportToOrvento, MissingPageIsAnErrorAndNothingIsSent) {
  FakeShareService svc;
  EnvOverride base("PATHVIGIL_SHARE_BASE", svc.Base());
  TempDir dir;
  auto link = UploadReportToOrvento(dir.File("gone.html"), SampleVerdict(), SampleMeta());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().Message(), "read html: open " + dir.File("gone.html") + ": No such file or directory");
  EXPECT_TRUE(svc.Seen().empty());
}

TEST(UploadReportToOrvento, ServiceThatNeverAnswersHitsTheTimeLimit) {
  // A listener whose connections the kernel accepts but nobody serves.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // With a backlog of 4, the kernel completes the client's handshake without accept ever being
  // called, so the client waits for an answer that never comes.
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  TempDir dir;
  dir.Write("r.html", "<p>report</p>");
  UploadSettings s;
  s.Base = fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port));
  // 300 ms keeps the test short. The error must start with "upload failed: Operation timed out".
  s.Timeout = 300ms;
  auto link = UploadReportToOrvento(dir.File("r.html"), SampleVerdict(), SampleMeta(), s);
  // The listener is closed only after the upload returns, so the connection stays pending for the
  // whole time limit.
  close(fd);
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().Message().starts_with("upload failed: Operation timed out")) << link.error().Message();
}

struct AddressCase {
  const char* label;
  std::string base;
  const char* wantPrefix;
};

// Each base fails without reaching a share service. The 5 s limit bounds the refused and file:
// cases.
TEST(UploadReportToOrvento, UnusableBaseAddresses) {
  TempDir dir;
  dir.Write("r.html", "<p>report</p>");
  // Nothing listens on port 1 of loopback: the connection is refused.
  const AddressCase cases[] = {
      {"malformed", "://no-scheme", "parse \"://no-scheme/api/public/pathvigil\": "},
      {"not a web address", "file://" + dir.Path(), "upload failed: "},
      {"refused", "http://127.0.0.1:1", "upload failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UploadSettings s;
    s.Base = c.base;
    s.Timeout = 5s;
    auto link = UploadReportToOrvento(dir.File("r.html"), SampleVerdict(), SampleMeta(), s);
    ASSERT_FALSE(link);
    EXPECT_TRUE(link.error().Message().starts_with(c.wantPrefix)) << link.error().Message();
  }
  // The file: address neither read nor wrote anything there.
  EXPECT_FALSE(std::filesystem::exists(dir.File("api")));
}

// Only a final ".html" is replaced. A ".html" in a directory name stays, and an empty path gives
// ".csv".
TEST(CsvPathFor, ReplacesOnlyAFinalHtml) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"/r/pathvigil-20250301-142530.html", "/r/pathvigil-20250301-142530.csv"},
      {"/r/report.htm", "/r/report.htm.csv"},
      {"/r.html/report", "/r.html/report.csv"},
      {"", ".csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvPathFor(c.in), c.want) << c.in;
}

// An empty variable counts as unset and falls back to PV_SHARE_BASE_DEFAULT. ShareHost returns
// only the host, without scheme or port.
TEST(ShareBase, EnvironmentOverridesTheBuildSetting) {
  {
    EnvOverride env("PATHVIGIL_SHARE_BASE", "http://127.0.0.1:8080");
    EXPECT_EQ(ShareBase(), "http://127.0.0.1:8080");
    EXPECT_EQ(ShareHost(), "127.0.0.1");
  }
  {
    EnvOverride env("PATHVIGIL_SHARE_BASE", "");
    EXPECT_EQ(ShareBase(), PV_SHARE_BASE_DEFAULT);
  }
  {
    EnvOverride env("PATHVIGIL_SHARE_BASE", "https://share.orvento.example");
    EXPECT_EQ(ShareHost(), "share.orvento.example");
  }
}

// Makes a self-signed certificate for localhost and 127.0.0.1 with the
// system's openssl; the test trusts it as its own authority.
bool MakeCertificate(const TempDir& dir) {
  // -nodes leaves the key unencrypted so the server can load it without a passphrase. The single
  // quotes around each path keep a path with spaces as one argument.
  std::string cmd = fmt::format(
      "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost "
      "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -days 1 -keyout '{}' -out '{}' >/dev/null 2>&1",
      dir.File("key.pem"), dir.File("cert.pem"));
  // Any non-zero status, including openssl being absent, makes the test skip rather than fail.
  return std::system(cmd.c_str()) == 0;
}

TEST(UploadReportToOrvento, OverHttpsWithATrustedCertificate) {
  TempDir dir;
  if (!MakeCertificate(dir)) GTEST_SKIP() << "openssl could not make a test certificate";
  auto ssl = std::make_unique<httplib::SSLServer>(dir.File("cert.pem").c_str(), dir.File("key.pem").c_str());
  ASSERT_TRUE(ssl->is_valid());
  // The same fake service now serves over TLS, and Base("https") gives its https address.
  FakeShareService svc(std::move(ssl));
  svc.Answer(201, R"({"token":"tls-token"})");
  dir.Write("r.html", "<p>report</p>");

  UploadSettings s;
  s.Base = svc.Base("https");
  // Trusting the self-signed certificate as the authority makes the handshake succeed. The token
  // answer becomes base + "/diag/tls-token".
  s.CAFile = dir.File("cert.pem");
  auto link = UploadReportToOrvento(dir.File("r.html"), SampleVerdict(), SampleMeta(), s);
  ASSERT_TRUE(link) << link.error().Message();
  EXPECT_EQ(*link, svc.Base("https") + "/diag/tls-token");
  ASSERT_EQ(svc.Seen().size(), 1u);

  // Without that authority the same server is not trusted.
  s.CAFile.clear();
  auto untrusted = UploadReportToOrvento(dir.File("r.html"), SampleVerdict(), SampleMeta(), s);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().Message().starts_with("upload failed: ")) << untrusted.error().Message();
  EXPECT_EQ(svc.Seen().size(), 1u);
}

}  // namespace
}  // namespace pv
