/*
 * Table-driven tests for ScoreCandidates and IsLoopback. Each ScoreCase gives the current
 * connections, an optional earlier snapshot, and the candidates expected in their exact order,
 * each with its score and reasons. The Cases test runs every case through ScoreCandidates,
 * compares the result position by position, and then checks that the input records still hold
 * their own Score and Reasons. CopiesEveryOtherField checks that the fields outside scoring come
 * through unchanged, and the IsLoopback table covers literals that are accepted and literals that
 * are refused.
 */
#include "discover/score.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace pv {
namespace {

// A connection from this PC; LocalPort tells the cases' connections apart.
Conn MakeConn(uint16_t localPort, std::string process, std::string remoteAddr, uint16_t remotePort,
          uint64_t bytesOut = 0, uint64_t bytesIn = 0, std::string host = "") {
  Conn c;
  c.LocalAddr = "192.168.1.20";
  c.LocalPort = localPort;
  c.RemoteAddr = std::move(remoteAddr);
  c.RemotePort = remotePort;
  c.RemoteHost = std::move(host);
  // ESTABLISHED lets ScoreCandidates consider the connection; cases change State or RemoteAddr
  // afterwards to cover the ones it skips.
  c.State = "ESTABLISHED";
  c.PID = 4242;
  c.Process = std::move(process);
  // Counters default to 0, which Growth treats as unavailable, so a case earns traffic points only
  // when it and its earlier snapshot both give nonzero counts.
  c.BytesOut = bytesOut;
  c.BytesIn = bytesIn;
  return c;
}

// One expected candidate: the LocalPort that picks it out within its case, its total score, and
// its reasons in award order (encoder, port, traffic, host).
struct Want {
  uint16_t localPort;
  int64_t score;
  std::vector<std::string> reasons;
};

// An empty want means no connection of the case reaches kCandidateThreshold.
struct ScoreCase {
  const char* name;
  std::vector<Conn> conns;
  std::vector<Conn> prev;  // the earlier snapshot
  std::vector<Want> want;  // candidates, in the expected order
};

// A non-loopback address from the documentation range, so only process, port, traffic and host
// decide each score.
const char* kServer = "192.0.2.10";

// Traffic cases trace as follows: 106000 - 100000 gives dOut 6000 and 5400 - 5000 gives dIn 400;
// 6000 > 4000 and 400 < 5600, so they earn 35, and 6000 / 1024 = 5 appears in the reason. With dIn
// 3500, 3500 is not below 2500, so only the 15 upload-biased points remain. The pair above 2^63
// differs by 0x1770 = 6000 out and 0x190 = 400 in, which is the same shape.
std::vector<ScoreCase> ScoreCases() {
  Conn notEstablished = MakeConn(1, "butt", kServer, 8005);
  notEstablished.State = "SYN_SENT";
  Conn stale = MakeConn(1, "butt", kServer, 8005);
  // These stale values must be replaced, not added to: the case expects 75 (40 + 10 + 25), not
  // 174.
  stale.Score = 99;
  stale.Reasons = {"old reason"};
  // Ordering cases trace through the exchange loop. For 30, 40, 40 (A, B, C), j=0 swaps B in front
  // and leaves C, which is not higher; then j=1 finds A at 30 and swaps C ahead, giving B, C, A.
  // For 40, 40, 50, j=0 swaps only C into A's place, giving C, B, A. For 50, 40, 60, j=0 brings 60
  // forward, giving 60, 40, 50; then j=1 swaps 50 ahead of 40.
  return {
      {"butt.exe to a harbor port", {MakeConn(1, "butt.exe", kServer, 8005)}, {},
       {{1, 75, {"known encoder: butt.exe", "station port range", "DJ harbor port (+5)"}}}},
      {"browser to the base port is below the threshold", {MakeConn(1, "firefox", kServer, 8000)}, {}, {}},
      {"browser to the +6 port", {MakeConn(1, "firefox", kServer, 8006)}, {},
       {{1, 30, {"station port range", "legacy Shoutcast source (+6)"}}}},
      {"port 9005 earns no port points", {MakeConn(1, "butt", kServer, 9005)}, {},
       {{1, 40, {"known encoder: butt"}}}},
      {"port 7995 earns no port points", {MakeConn(1, "firefox", kServer, 7995)}, {}, {}},
      {"ports 8000 and 8999 are in the range",
       {MakeConn(1, "obs", kServer, 8000), MakeConn(2, "obs", kServer, 8999)}, {},
       {{1, 20, {"known encoder: obs", "station port range"}}, {2, 20, {"known encoder: obs", "station port range"}}}},
      {"OBS64.EXE is not in the table", {MakeConn(1, "OBS64.EXE", kServer, 8005)}, {},
       {{1, 35, {"station port range", "DJ harbor port (+5)"}}}},
      {"obs64 plus the port range reaches exactly the threshold", {MakeConn(1, "obs64", kServer, 8001)}, {},
       {{1, 20, {"known encoder: obs64", "station port range"}}}},
      {"full Windows path ending in BUTT.EXE", {MakeConn(1, "  C:\\Program Files\\butt\\BUTT.EXE ", kServer, 443)}, {},
       {{1, 40, {"known encoder: butt.exe"}}}},
      {"sustained upload", {MakeConn(1, "chrome", kServer, 443, 106000, 5400)}, {MakeConn(1, "chrome", kServer, 443, 100000, 5000)},
       {{1, 35, {"sustained upload ~5 KB/s"}}}},
      {"download too large for sustained upload gives upload-biased",
       {MakeConn(1, "chrome", kServer, 8000, 106000, 8500)}, {MakeConn(1, "chrome", kServer, 8000, 100000, 5000)},
       {{1, 25, {"station port range", "upload-biased traffic"}}}},
      {"dOut of exactly 4000 is only upload-biased",
       {MakeConn(1, "chrome", kServer, 8000, 104000, 5000)}, {MakeConn(1, "chrome", kServer, 8000, 100000, 5000)},
       {{1, 25, {"station port range", "upload-biased traffic"}}}},
      {"dOut of exactly 1000 earns nothing",
       {MakeConn(1, "chrome", kServer, 8000, 101000, 5000)}, {MakeConn(1, "chrome", kServer, 8000, 100000, 5000)}, {}},
      {"the reason's number is truncated KB, not a rate",
       {MakeConn(1, "chrome", kServer, 443, 100000 + 2 * 1024 * 1024 - 1, 5000)}, {MakeConn(1, "chrome", kServer, 443, 100000, 5000)},
       {{1, 35, {"sustained upload ~2047 KB/s"}}}},
      {"a counter that went down is no upload",
       {MakeConn(1, "chrome", kServer, 8000, 90000, 5000)}, {MakeConn(1, "chrome", kServer, 8000, 100000, 5000)}, {}},
      {"an unavailable earlier counter is no upload",
       {MakeConn(1, "chrome", kServer, 8000, 106000, 5400)}, {MakeConn(1, "chrome", kServer, 8000, 0, 5000)}, {}},
      {"counters above 2^63 still give their difference",
       {MakeConn(1, "chrome", kServer, 443, 0x8000000000001770ULL, 0x8000000000000190ULL)},
       {MakeConn(1, "chrome", kServer, 443, 0x8000000000000000ULL, 0x8000000000000000ULL)},
       {{1, 35, {"sustained upload ~5 KB/s"}}}},
      {"an earlier snapshot of another connection does not count",
       {MakeConn(1, "chrome", kServer, 443, 106000, 5400)}, {MakeConn(2, "chrome", kServer, 443, 100000, 5000)}, {}},
      {"station host name", {MakeConn(1, "firefox", kServer, 443, 0, 0, "Live.TESSIVANE.net")}, {},
       {{1, 20, {"Tessivane host"}}}},
      {"remote address used when there is no host name", {MakeConn(1, "firefox", "tessivane-box", 443)}, {},
       {{1, 20, {"Tessivane host"}}}},
      {"every rule in step order",
       {MakeConn(1, "BUTT", kServer, 8005, 106000, 5400, "dj.tessivane.net")}, {MakeConn(1, "butt", kServer, 8005, 100000, 5000)},
       {{1, 130,
         {"known encoder: butt", "station port range", "DJ harbor port (+5)", "sustained upload ~5 KB/s",
          "Tessivane host"}}}},
      {"loopback is never a candidate", {MakeConn(1, "butt.exe", "127.0.0.1", 8005)}, {}, {}},
      {"only ESTABLISHED counts", {notEstablished}, {}, {}},
      {"earlier score and reasons are discarded", {stale}, {},
       {{1, 75, {"known encoder: butt", "station port range", "DJ harbor port (+5)"}}}},
      // Scores: firefox@8006 = 30, butt@443 = 40, butt@8000 = 50, mixxx@8006 = 60.
      {"order 30, 40, 40 gives B, C, A",
       {MakeConn(1, "firefox", kServer, 8006), MakeConn(2, "butt", kServer, 443), MakeConn(3, "butt", kServer, 444)}, {},
       {{2, 40, {"known encoder: butt"}},
        {3, 40, {"known encoder: butt"}},
        {1, 30, {"station port range", "legacy Shoutcast source (+6)"}}}},
      {"order 40, 50, 50 gives E, F, D",
       {MakeConn(4, "butt", kServer, 443), MakeConn(5, "butt", kServer, 8000), MakeConn(6, "butt", kServer, 8001)}, {},
       {{5, 50, {"known encoder: butt", "station port range"}},
        {6, 50, {"known encoder: butt", "station port range"}},
        {4, 40, {"known encoder: butt"}}}},
      {"order 50, 40, 60 gives I, G, H",
       {MakeConn(7, "butt", kServer, 8000), MakeConn(8, "butt", kServer, 443), MakeConn(9, "mixxx", kServer, 8006)}, {},
       {{9, 60, {"known encoder: mixxx", "station port range", "legacy Shoutcast source (+6)"}},
        {7, 50, {"known encoder: butt", "station port range"}},
        {8, 40, {"known encoder: butt"}}}},
      // Not a stable sort: A and B tie, but C is swapped into A's place,
      // which puts A behind B.
      {"order 40, 40, 50 gives C, B, A",
       {MakeConn(1, "butt", kServer, 443), MakeConn(2, "butt", kServer, 444), MakeConn(3, "butt", kServer, 8000)}, {},
       {{3, 50, {"known encoder: butt", "station port range"}},
        {2, 40, {"known encoder: butt"}},
        {1, 40, {"known encoder: butt"}}}},
      {"non-candidates drop out before ordering",
       {MakeConn(1, "firefox", kServer, 443), MakeConn(2, "butt", kServer, 443), MakeConn(3, "butt", "127.0.0.1", 8005),
        MakeConn(4, "butt", kServer, 8005)},
       {},
       {{4, 75, {"known encoder: butt", "station port range", "DJ harbor port (+5)"}},
        {2, 40, {"known encoder: butt"}}}},
  };
}

// A case whose earlier snapshot has another LocalPort expects no traffic points, so its entry in
// prev must not be found under the current connection's Key().
TEST(ScoreCandidates, Cases) {
  for (const ScoreCase& tc : ScoreCases()) {
    SCOPED_TRACE(tc.name);
    std::unordered_map<std::string, Conn> prev;
    for (const Conn& p : tc.prev) prev[p.Key()] = p;
    // A const copy, so after the call it can be compared field by field against the case's own
    // records.
    const std::vector<Conn> input = tc.conns;

    std::vector<Conn> got = ScoreCandidates(input, prev);

    // ASSERT rather than EXPECT, so a count mismatch stops before want is indexed out of range.
    ASSERT_EQ(got.size(), tc.want.size());
    for (size_t i = 0; i < got.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].LocalPort, tc.want[i].localPort);
      EXPECT_EQ(got[i].Score, tc.want[i].score);
      EXPECT_EQ(got[i].Reasons, tc.want[i].reasons);
    }
    // The input records are left as they were.
    ASSERT_EQ(input.size(), tc.conns.size());
    // Score and Reasons are checked because these are the fields ScoreCandidates resets and fills
    // on its copies.
    for (size_t i = 0; i < input.size(); i++) {
      EXPECT_EQ(input[i].Score, tc.conns[i].Score);
      EXPECT_EQ(input[i].Reasons, tc.conns[i].Reasons);
    }
  }
}

// Counters 7 and 9 with no earlier snapshot earn no traffic points, and the host holds no station
// name. The 75 from the encoder and the harbor port still keeps the connection as a candidate.
TEST(ScoreCandidates, CopiesEveryOtherField) {
  Conn in = MakeConn(50123, "butt", kServer, 8005, 7, 9, "radio.example.org");
  in.PID = 777;
  auto got = ScoreCandidates({in}, {});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Key(), in.Key());
  EXPECT_EQ(got[0].RemoteHost, "radio.example.org");
  EXPECT_EQ(got[0].Process, "butt");
  EXPECT_EQ(got[0].BytesOut, 7u);
  EXPECT_EQ(got[0].BytesIn, 9u);
}

// The refused literals cover a leading space, a leading zero in an IPv4 part, a zone suffix, nine
// groups, a five-digit group, a single trailing colon and a second "::". "::" and a mapped non-127
// address parse as addresses but are not loopback.
TEST(IsLoopback, Cases) {
  struct Case {
    const char* addr;
    bool want;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.10.9", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"192.0.2.10", false},
      {"128.0.0.1", false},
      {"::", false},
      {"::2", false},
      {"::ffff:192.0.2.1", false},
      {"2001:db8::1", false},
      {"1:2:3:4:5:6:7:8", false},
      {"localhost", false},
      {"", false},
      {"127.0.0", false},
      {"127.0.0.1.5", false},
      {"127.0.0.256", false},
      {"127.000.0.1", false},
      {" 127.0.0.1", false},
      {"::1::", false},
      {"::1%lo", false},
      {"0:0:0:0:0:0:0:0:1", false},
      {"00000::1", false},
      {"1:", false},
  };
  for (const Case& c : cases) {
    // Streams the address into the failure message, since the table has no SCOPED_TRACE.
    EXPECT_EQ(IsLoopback(c.addr), c.want) << c.addr;
  }
}

}  // namespace
}  // namespace pv
