/*
 * Checks the console texts against exact expected strings: the candidate list with its column
 * padding, the BUTT hint, the verdict block, and the event and status lines. Event and status
 * lines are compared with FormatClock of the same instant, so these tests pass in any time zone.
 * One test feeds a text full of control and escape characters through every function. It expects
 * each such character replaced by U+FFFD and a long message cut.
 */
#include "console/console_lines.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/timefmt.h"

namespace pv {
namespace {

// Builds a candidate with only the fields the listing reads; as the cases show, the endpoint uses
// the host name when there is one and the address otherwise.
Conn MakeConn(std::string process, std::string addr, std::string host, uint16_t port, int64_t score,
          std::vector<std::string> reasons) {
  Conn c;
  c.Process = std::move(process);
  c.RemoteAddr = std::move(addr);
  c.RemoteHost = std::move(host);
  c.RemotePort = port;
  c.Score = score;
  c.Reasons = std::move(reasons);
  return c;
}

TEST(CandidatesText, Listing) {
  struct Case {
    const char* label;
    std::vector<Conn> conns;
    std::string want;
  };
  // The second case pads an eight-character name, which takes more bytes than characters, out to
  // 16 characters. The third case keeps a name longer than the column whole, and its empty reasons
  // give an indented empty line.
  const Case cases[] = {
      {"none", {}, "(no candidates)\n"},
      {"two, padded by characters not bytes",
       {MakeConn("butt", "192.0.2.10", "radio.example.org", 8005, 95, {"known encoder: butt", "harbor port 8005"}),
        MakeConn("f\u00fc\u00dfe.exe", "198.51.100.7", "", 8000, 40, {"station port range"})},
       "Candidate live source connections:\n"
       "  1) butt              radio.example.org:8005  score=95\n"
       "      known encoder: butt; harbor port 8005\n"
       "  2) f\u00fc\u00dfe.exe          198.51.100.7:8000  score=40\n"
       "      station port range\n"},
      {"process name longer than the column",
       {MakeConn("a-very-long-encoder-name", "192.0.2.1", "", 9000, -5, {})},
       "Candidate live source connections:\n"
       "  1) a-very-long-encoder-name  192.0.2.1:9000  score=-5\n"
       "      \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CandidatesText(c.conns), c.want);
  }
}

TEST(ButtHintText, Servers) {
  EXPECT_EQ(ButtHintText({}), "");
  // The fourth field is shown as is in parentheses; the fifth field does not appear in the hint.
  std::vector<ButtServer> servers = {{"Main Studio", "192.0.2.10", 8005, "1", "/live"},
                                     {"", "radio.example.org", 8000, "0", ""}};
  EXPECT_EQ(ButtHintText(servers),
            "BUTT config servers (not live yet):\n"
            "  - Main Studio \u2192 192.0.2.10:8005 (1)\n"
            "  - unnamed \u2192 radio.example.org:8000 (0)\n");
}

TEST(VerdictBlock, WithAndWithoutDetails) {
  // An empty detail list gives the summary line followed only by the closing blank line.
  EXPECT_EQ(VerdictBlock({"Stable.", "stable", {}}), "\nVERDICT: Stable.\n\n");
  EXPECT_EQ(VerdictBlock({"Path trouble.", "client_path", {"Disconnects: 2", "Max RTT: 420 ms"}}),
            "\nVERDICT: Path trouble.\n - Disconnects: 2\n - Max RTT: 420 ms\n\n");
}

TEST(ConsoleTexts, EventAndStatusLines) {
  TimePoint t = Now();
  std::string clock = FormatClock(t);
  Event ev{t, "disconnected", "session dropped", 42.0};
  EXPECT_EQ(ConsoleEventLine("192.0.2.10:8005", ev), clock + "  [192.0.2.10:8005] [disconnected] session dropped\n");
  EXPECT_EQ(ConsoleStatusLine(t, 3, 2), clock + "  streams=3 up=2");
}

// Names from outside reach the terminal only with their control characters
// replaced; a streamer name that carries escape sequences cannot set the
// clipboard, clear the screen or forge a line.
TEST(ConsoleTexts, OutsideTextsCannotDriveTheTerminal) {
  // The UTF-8 bytes of U+FFFD, the replacement that each control character becomes.
  const std::string rep = "\xef\xbf\xbd";
  const std::string hostile = "\x1b]52;c;ZXZpbA==\x07\x1b[2J\r\nfake\xe2\x80\xae";
  // Each control byte becomes one replacement character, so "\r\n" becomes two; the printable
  // parts of the escape sequences stay as plain text.
  const std::string shown = rep + "]52;c;ZXZpbA==" + rep + rep + "[2J" + rep + rep + "fake" + rep;
  TimePoint t = Now();
  std::string clock = FormatClock(t);

  Event ev{t, "live_on", "Now Playing reports live (" + hostile + ")", 1.0};
  EXPECT_EQ(ConsoleEventLine("192.0.2.10:8005", ev),
            clock + "  [192.0.2.10:8005] [live_on] Now Playing reports live (" + shown + ")\n");

  Event longEv{t, "live_on", std::string(5000, 'x'), 1.0};
  // 5000 characters are cut to 199 plus an ellipsis, so the message shows as 200 characters in
  // all.
  EXPECT_EQ(ConsoleEventLine("k", longEv), clock + "  [k] [live_on] " + std::string(199, 'x') + "\u2026\n");

  EXPECT_EQ(CandidatesText({MakeConn(hostile, "192.0.2.1", hostile, 9000, 1, {"host word: " + hostile})}),
            "Candidate live source connections:\n"
            "  1) " + shown + "  " + shown + ":9000  score=1\n"
            "      host word: " + shown + "\n");
  EXPECT_EQ(ButtHintText({{hostile, hostile, 8000, hostile, ""}}),
            "BUTT config servers (not live yet):\n  - " + shown + " \u2192 " + shown + ":8000 (" + shown + ")\n");
  EXPECT_EQ(VerdictBlock({hostile, "stable", {hostile}}), "\nVERDICT: " + shown + "\n - " + shown + "\n\n");
}

// Where on the path the trouble sat follows the verdict's details.
TEST(VerdictBlock, WhereOnThePath) {
  Verdict v{"Path trouble.", "client_path", {"Disconnects: 2"}};
  v.Path.Text = "the internet provider's network";
  EXPECT_EQ(VerdictBlock(v),
            "\nVERDICT: Path trouble.\n - Disconnects: 2\nWhere on the path: the internet provider's network\n\n");
  // Ordinary multi-byte text in the path text is kept as is, while the escape byte is replaced.
  v.Path.Text = "not known \xE2\x80\x94 the router did not answer\x1b[2J";
  EXPECT_EQ(VerdictBlock(v), "\nVERDICT: Path trouble.\n - Disconnects: 2\nWhere on the path: not known \xE2\x80\x94 "
                             "the router did not answer\xEF\xBF\xBD[2J\n\n");
}

}  // namespace
}  // namespace pv
