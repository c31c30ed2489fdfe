// The console run of the real binary against hostile outsiders on loopback:
// a Now Playing server and a share service of the test's own that answer
// with escape codes, endless or huge bodies, bad links, slow trickles,
// deep nesting, redirects and cut-off answers, and an encoder whose program
// name carries escape codes. Whatever they send, no control character of
// theirs reaches the terminal, only a clean http(s) link reaches the
// clipboard, the run ends, and the three report files are whole.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <cctype>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "console_support.h"

namespace {

// The Content-Length of a request head, 0 when it has none.
size_t ContentLength(const std::string& head) {
  std::string lower;
  for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find("content-length:");
  if (at == std::string::npos) return 0;
  at += 15;
  while (at < lower.size() && lower[at] == ' ') at++;
  size_t n = 0;
  while (at < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at]))) n = n * 10 + (lower[at++] - '0');
  return n;
}

using namespace console_e2e;

const std::string kRep = "\xEF\xBF\xBD";  // the stand-in for a control character

// What a hostile server sends for one request: `head` at once, then `body`
// one byte every `perByte` (at once when zero), then — when `endless` — the
// body again and again until the client goes away; then it closes.
struct Answer {
  std::string head;
  std::string body;
  std::chrono::milliseconds perByte{0};
  bool endless = false;
};

Answer Http(int status, std::string body, std::string extraHeaders = "") {
  return {fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n{}"
                      "Connection: close\r\n\r\n",
                      status, body.size(), extraHeaders),
          std::move(body)};
}

// One HTTP server on loopback that answers every request with one Scripted
// Answer, written with plain sockets so that it can misbehave in ways a
// proper server library will not: trickle, never end, or stop half-way.
class HostileServer {
 public:
  explicit HostileServer(Answer answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::lock_guard lock(mu_);
        conns_.emplace_back([this, c] { Serve(c); });
      }
    });
  }
  ~HostileServer() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& t : conns_) t.join();
    close(fd_);
  }
  std::string Base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  int Requests() const { return requests_; }

 private:
  // Sends all of data unless the client is gone or the server stops.
  bool SendAll(int c, std::string_view data) {
    while (!data.empty() && !stop_) {
      pollfd p{c, POLLOUT, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = send(c, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return data.empty();
  }

  void Serve(int c) {
    // Read the request up to its end (headers and a Content-Length body),
    // at most 16 MiB and 20 s.
    std::string req;
    auto until = Clock::now() + 20s;
    size_t want = std::string::npos;
    while (!stop_ && Clock::now() < until && req.size() < (16u << 20)) {
      size_t end = req.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        want = end + 4;
        // Read by hand rather than with std::regex: libstdc++'s regex
        // compiler shares a locale cache that ThreadSanitizer reports when
        // the server thread and the test thread both compile patterns.
        want += ContentLength(req.substr(0, end));
      }
      if (want != std::string::npos && req.size() >= want) break;
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    ++requests_;
    bool ok = SendAll(c, answer_.head);
    do {
      if (answer_.perByte.count() == 0) {
        ok = ok && SendAll(c, answer_.body);
      } else {
        for (size_t i = 0; ok && i < answer_.body.size() && !stop_; i++) {
          std::this_thread::sleep_for(answer_.perByte);
          ok = SendAll(c, std::string_view(answer_.body).substr(i, 1));
        }
      }
    } while (ok && answer_.endless && !stop_);
    close(c);
  }

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::list<std::thread> conns_;
};

// An encoder under any program name: a copy of bash, named `name`, that
// opens a connection to the harbor and waits on it until it is ended.
class NamedEncoder {
 public:
  NamedEncoder(const TempDir& dir, const std::string& name, int port) {
    std::filesystem::create_directories(dir.File("prog"));
    path_ = dir.File("prog") + "/" + name;
    std::filesystem::copy_file("/bin/bash", path_, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    std::string script = fmt::format("exec 3<>/dev/tcp/127.0.0.1/{}; read -r -u 3 line", port);
    pid_ = fork();
    if (pid_ == 0) {
      const char* argv[] = {path_.c_str(), "-c", script.c_str(), nullptr};
      execv(path_.c_str(), const_cast<char* const*>(argv));
      _exit(127);
    }
  }
  ~NamedEncoder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// Bytes an outsider may have sent that must never reach the terminal: ESC,
// BEL, the other C0 controls but tab, LF and the status line's CR, DEL, C1
// controls in UTF-8, and the direction overrides.
void ExpectNoOutsideControls(const std::string& out) {
  for (size_t i = 0; i < out.size(); i++) {
    auto c = static_cast<unsigned char>(out[i]);
    bool allowed = c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    ASSERT_TRUE(allowed && c != 0x7F) << "control byte " << int(c) << " at " << i << " of:\n" << out;
    if (c == 0xC2 && i + 1 < out.size()) {
      auto d = static_cast<unsigned char>(out[i + 1]);
      ASSERT_FALSE(d >= 0x80 && d <= 0x9F) << "C1 control at " << i;
    }
  }
  for (const char* bidi : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"})
    ASSERT_EQ(out.find(bidi), std::string::npos) << "direction override in:\n" << out;
  // A carriage return only ever starts a status line.
  for (size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1))
    ASSERT_TRUE(std::regex_search(out.substr(at, 12), std::regex("^\r\\d\\d:\\d\\d:\\d\\d  "))) << at;
}

// The three files of the single bundle in `folder`, read whole.
struct Bundle {
  std::string html, csv, verdict;
};

Bundle ReadBundle(const std::string& folder) {
  Bundle b;
  for (const auto& name : ReportFiles(folder)) {
    std::string text = ReadFile(folder + "/" + name);
    if (name.ends_with(".html")) b.html = text;
    else if (name.ends_with(".csv")) b.csv = text;
    else if (name.ends_with("-verdict.txt")) b.verdict = text;
  }
  return b;
}

// Whole files: the page to its end tag, a CSV record per sample, the
// verdict text with its line feed; no outsider's markup or control byte.
void ExpectBundleIntact(const std::string& folder) {
  ASSERT_EQ(ReportFiles(folder).size(), 3u) << folder;
  Bundle b = ReadBundle(folder);
  EXPECT_TRUE(b.html.starts_with("<!DOCTYPE html>")) << b.html.substr(0, 80);
  EXPECT_TRUE(b.html.ends_with("</html>\n"));
  // The run also attaches any other encoder-like stream of the host, which
  // makes it a multi-stream report.
  EXPECT_TRUE(b.csv.starts_with("time,tcp_connected,") || b.csv.starts_with("stream,process,time,tcp_connected,"))
      << b.csv.substr(0, 80);
  EXPECT_TRUE(b.csv.ends_with("\n"));
  EXPECT_GE(std::count(b.csv.begin(), b.csv.end(), '\n'), 2);
  EXPECT_TRUE(b.verdict.ends_with("\n"));
  for (const std::string* f : {&b.html, &b.csv, &b.verdict}) {
    EXPECT_EQ(f->find('\x1b'), std::string::npos);
    EXPECT_EQ(f->find('\x07'), std::string::npos);
  }
  EXPECT_EQ(b.html.find("<script"), std::string::npos);
  EXPECT_EQ(b.html.find("<img"), std::string::npos);
}

struct RunOutcome {
  RunResult r;
  std::string out;     // the report folder
  std::string clip;    // what reached the clipboard stand-in ("" when nothing)
  bool clipped = false;
};

// One console run: a typed-in loopback target held by `encoderName` (the
// stand-in fork when empty), Now Playing from `np` (none when null), the
// share service `share`, for `seconds`.
RunOutcome ConsoleRun(const TempDir& dir, const std::string& encoderName, HostileServer* np, const std::string& shareBase,
               int seconds = 3) {
  LoopbackHarbor harbor;
  std::optional<EncoderStandIn> plain;
  std::optional<NamedEncoder> named;
  if (encoderName.empty()) plain.emplace(harbor.Port());
  else named.emplace(dir, encoderName, harbor.Port());
  // The encoder's connection is in the table before the first tick.
  std::this_thread::sleep_for(300ms);
  RunOutcome run;
  run.out = dir.File("reports");
  std::vector<std::string> argv = {kBinary, "--cli", "--host", "127.0.0.1", "--port", std::to_string(harbor.Port()),
                                   "--interval", "1s", "--duration", std::to_string(seconds) + "s", "--out", run.out};
  if (np) {
    argv.push_back("--np");
    argv.push_back(np->Base());
  }
  run.r = RunProcess(argv,
                     {"PATHVIGIL_SHARE_BASE=" + shareBase, "PATH=" + FakeClipboardDir(dir), "BUTTRC=" + dir.File("none")},
                     120s);
  run.clipped = std::filesystem::exists(dir.File("clipboard.txt"));
  if (run.clipped) run.clip = ReadFile(dir.File("clipboard.txt"));
  return run;
}

const std::string kHostileName = "\x1b]52;c;ZXZpbA==\x07\x1b[2J";  // sets the clipboard, clears the screen
const std::string kHostileNameShown = kRep + "]52;c;ZXZpbA==" + kRep + kRep + "[2J";

std::string LiveAnswer(const std::string& streamerJSON) {
  return R"({"live":{"is_live":true,"streamer_name":)" + streamerJSON + "}}";
}

// Each case is one run against its own servers; the lines listed must be in
// the output in order, and nothing of the outsiders may drive the terminal
// or the clipboard.
struct OutsideCase {
  const char* label;
  std::string encoderName;       // "" = the plain stand-in
  std::optional<Answer> np;      // Now Playing server, if any
  Answer share;                  // the share service
  std::vector<std::string> want;  // in order in standard output; "{share}" = share base, "{out}" = report folder
  bool linkCopied;               // a link is expected on the clipboard
};

std::string Fill(std::string s, const std::string& share, const std::string& out) {
  const std::vector<std::pair<std::string, std::string>> subs = {{"{share}", share}, {"{out}", out}};
  for (const auto& [key, val] : subs) {
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + val.size())) s.replace(at, key.size(), val);
  }
  return s;
}

TEST(HostileOutsiders, NothingReachesTheTerminalOrClipboardRaw) {
  const std::string big(2 << 20, 'B');
  const OutsideCase cases[] = {
      {"escape codes in the streamer name",
       "",
       Http(200, LiveAnswer(R"("\u001b]52;c;ZXZpbA==\u0007\u001b[2J")")),
       Http(201, R"({"token":"clean-token"})"),
       {"[live_on] Now Playing reports live (" + kHostileNameShown + ")\n",
        "Share link (copied): {share}/diag/clean-token\n"},
       true},
      {"escape codes in the encoder's program name",
       kHostileName,
       std::nullopt,
       Http(201, R"({"token":"clean-token"})"),
       {"[connected] Cycle 1 \u2014 tracking 127.0.0.1:", " (" + kHostileNameShown + " PID ",
        "Share link (copied): {share}/diag/clean-token\n"},
       true},
      {"500 with escape codes and 2 MB of body",
       "",
       std::nullopt,
       Http(500, "\x1b[2J\x1b[31mShare link (copied): http://evil/\x1b[0m\r\n" + big),
       {"Upload failed: upload HTTP 500: " + kRep + "[2J" + kRep + "[31mShare link (copied): http://evil/" + kRep +
            "[0m" + kRep + kRep + std::string(199 - 48, 'B') + "\u2026\n",
        "You can still send the local HTML file from {out}\n"},
       false},
      {"endless answer",
       "",
       std::nullopt,
       Answer{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"url\":\"",
              "\x1b]0;x\x07" + std::string(4096, 'A'), std::chrono::milliseconds(0), true},
       {"Upload failed: bad response: ", "You can still send the local HTML file from {out}\n"},
       false},
      {"javascript: link",
       "",
       std::nullopt,
       Http(200, R"({"url":"javascript:alert(1)//\u001b]0;x\u0007\r\nInjected line"})"),
       {"Upload failed: bad response: url is not an http or https link\n",
        "You can still send the local HTML file from {out}\n"},
       false},
      {"token with a slash, a query and control characters",
       "",
       std::nullopt,
       Http(201, R"({"token":"../x?u=javascript:alert(1)\u001b]0;x\u0007\r\n"})"),
       {"Upload failed: bad response: token is not 1 to 256 letters, digits, \"-\", \".\", \"_\" or \"~\"\n",
        "You can still send the local HTML file from {out}\n"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::optional<HostileServer> np;
    if (c.np) np.emplace(*c.np);
    HostileServer share(c.share);
    RunOutcome run = ConsoleRun(dir, c.encoderName, np ? &*np : nullptr, share.Base());
    ASSERT_FALSE(run.r.timedOut) << run.r.out;
    EXPECT_EQ(run.r.code, 0) << run.r.err;
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(Fill(w, share.Base(), run.out));
    ExpectInOrder(run.r.out, want);
    ExpectNoOutsideControls(run.r.out);
    // No line of the outsider's text, however long, fills the screen.
    size_t longest = 0;
    for (size_t at = 0, nl; at < run.r.out.size(); at = nl + 1) {
      nl = run.r.out.find('\n', at);
      if (nl == std::string::npos) nl = run.r.out.size();
      longest = std::max(longest, nl - at);
    }
    EXPECT_LT(longest, 1024u);
    if (c.linkCopied) {
      ASSERT_TRUE(run.clipped);
      EXPECT_TRUE(std::regex_match(run.clip, std::regex("https?://[\\x21-\\x7e]+"))) << run.clip;
      EXPECT_EQ(run.clip, share.Base() + "/diag/clean-token");
    } else {
      EXPECT_FALSE(run.clipped) << run.clip;
    }
    ExpectBundleIntact(run.out);
  }
}

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

Answer Redirect(const std::string& to) {
  return {"HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", ""};
}

// A Now Playing server that misbehaves every way it can: the run still ends
// on time (its reads are bounded), its three files are whole, and the
// page holds no markup of the server's.
TEST(HostileOutsiders, NowPlayingServerCannotStallOrBreakTheRun) {
  const std::string live = LiveAnswer(R"("DJ Nova")");
  struct {
    const char* label;
    Answer np;
  } cases[] = {
      {"answers one byte every 100 ms", Answer{Http(200, live).head, live, std::chrono::milliseconds(100)}},
      {"endless body", Answer{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "[" + std::string(8192, ' '),
                              std::chrono::milliseconds(0), true}},
      {"JSON nested 100,000 deep", Http(200, Nested(100000))},
      {"redirect to a file", Redirect("file:///etc/passwd")},
      {"redirect in a loop", Redirect("/api/nowplaying")},
      {"closes mid-answer", Answer{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n",
                                  live.substr(0, 20)}},
      {"markup, control characters and invalid UTF-8 in the streamer name",
       Http(200, LiveAnswer("\"<img src=x onerror=alert(1)><script>alert(2)</script>\xff\xfe\\u001b[31m\\u202Eevil\""))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    HostileServer np(c.np);
    HostileServer share(Http(201, R"({"token":"np-case"})"));
    RunOutcome run = ConsoleRun(dir, "", &np, share.Base());
    ASSERT_FALSE(run.r.timedOut) << run.r.out;
    EXPECT_EQ(run.r.code, 0) << run.r.err;
    EXPECT_GE(np.Requests(), 1);
    ExpectInOrder(run.r.out, {"\nVERDICT: ", "Share link (copied): " + share.Base() + "/diag/np-case\n"});
    ExpectNoOutsideControls(run.r.out);
    ExpectBundleIntact(run.out);
    if (std::string(c.label).starts_with("markup")) {
      // The name is in the page as text, escaped and with its controls replaced.
      Bundle b = ReadBundle(run.out);
      EXPECT_NE(b.html.find("&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;alert(2)&lt;/script&gt;" + kRep + kRep +
                            kRep + "[31m" + kRep + "evil"),
                std::string::npos);
    }
  }
}

// A share service that misbehaves: the upload fails cleanly (or, for a slow
// but proper answer, succeeds), nothing but a clean link is copied, and the
// local report stays whole.
TEST(HostileOutsiders, ShareServiceCannotHangOrBreakTheRun) {
  const std::string token = R"({"token":"slow-token"})";
  struct {
    const char* label;
    Answer share;
    std::string want;  // in standard output; "{share}" = share base, "{out}" = report folder
    bool copied;
  } cases[] = {
      {"answers one byte every 20 ms", Answer{Http(201, token).head, token, std::chrono::milliseconds(20)},
       "Share link (copied): {share}/diag/slow-token\n", true},
      {"JSON nested 100,000 deep", Http(200, Nested(100000)),
       "Upload failed: bad response: cannot read a JSON array as an upload answer\n", false},
      {"redirect to a file", Redirect("file:///etc/passwd"), "Upload failed: upload HTTP 302: \n", false},
      {"closes mid-answer",
       Answer{"HTTP/1.1 201 Created\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n", token.substr(0, 12)},
       "Upload failed: bad response: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    HostileServer share(c.share);
    RunOutcome run = ConsoleRun(dir, "", nullptr, share.Base(), 2);
    ASSERT_FALSE(run.r.timedOut) << run.r.out;
    EXPECT_EQ(run.r.code, 0) << run.r.err;
    ExpectInOrder(run.r.out, {"\nUploading to 127.0.0.1\u2026\n", Fill(c.want, share.Base(), run.out)});
    if (!c.copied) ExpectInOrder(run.r.out, {"You can still send the local HTML file from " + run.out + "\n"});
    ExpectNoOutsideControls(run.r.out);
    EXPECT_EQ(run.clipped, c.copied) << run.clip;
    if (c.copied) {
      EXPECT_EQ(run.clip, share.Base() + "/diag/slow-token");
    }
    ExpectBundleIntact(run.out);
  }
}

}  // namespace
