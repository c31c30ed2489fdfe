/*
 * Exercises BrowserGate's rules for the page's calls and for loading the page itself, and
 * SameSecret's comparison. Each call case first lets Good() through, so that session s1 holds the
 * gate. It then changes one field and expects the status CheckCall returns: 0 for accepted,
 * otherwise 403, 405, 415, 400 or 409. The session test moves a steady time by hand, so quiet
 * periods are exact and never depend on real time.
 */
#include "ui/browser_gate.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

using namespace std::chrono_literals;

// The token the gate is built with and that Good() sends; its 64 characters make the prefix case
// below a 63-character text.
const std::string kToken(64, 'a');
constexpr int kPort = 43210;

GateRequest Good(std::string session = "s1") {
  GateRequest r;
  r.Method = "POST";
  r.Host = "127.0.0.1:43210";
  r.Origin = "http://127.0.0.1:43210";
  r.FetchSite = "same-origin";
  r.ContentType = "application/json";
  r.Token = kToken;
  r.Session = std::move(session);
  return r;
}

TEST(BrowserGateTest, RefusesEveryRequestThatIsNotThePagesOwn) {
  struct Case {
    const char* label;
    // The lambdas in the table capture nothing, so each converts to this plain function pointer.
    void (*change)(GateRequest&);
    int status;
  };
  const Case cases[] = {
      {"the page's own call", [](GateRequest&) {}, 0},
      {"JSON with a charset", [](GateRequest& r) { r.ContentType = "application/json; charset=utf-8"; }, 0},
      {"no Origin (not a browser)", [](GateRequest& r) { r.Origin.clear(); r.FetchSite.clear(); }, 0},
      {"no token", [](GateRequest& r) { r.Token.clear(); }, 403},
      {"another token", [](GateRequest& r) { r.Token = std::string(64, 'b'); }, 403},
      {"a prefix of the token", [](GateRequest& r) { r.Token.resize(63); }, 403},
      {"a rebound name", [](GateRequest& r) { r.Host = "evil.example:43210"; }, 403},
      {"localhost", [](GateRequest& r) { r.Host = "localhost:43210"; }, 403},
      {"another port", [](GateRequest& r) { r.Host = "127.0.0.1:43211"; }, 403},
      {"no Host", [](GateRequest& r) { r.Host.clear(); }, 403},
      {"a foreign Origin", [](GateRequest& r) { r.Origin = "http://evil.example"; }, 403},
      {"an opaque Origin", [](GateRequest& r) { r.Origin = "null"; }, 403},
      {"a cross-site fetch", [](GateRequest& r) { r.FetchSite = "cross-site"; }, 403},
      {"a same-site fetch", [](GateRequest& r) { r.FetchSite = "same-site"; }, 403},
      {"GET", [](GateRequest& r) { r.Method = "GET"; }, 405},
      {"a preflight", [](GateRequest& r) { r.Method = "OPTIONS"; }, 405},
      {"a form post", [](GateRequest& r) { r.ContentType = "application/x-www-form-urlencoded"; }, 415},
      {"plain text", [](GateRequest& r) { r.ContentType = "text/plain"; }, 415},
      {"no session", [](GateRequest& r) { r.Session.clear(); }, 400},
      {"a second page", [](GateRequest& r) { r.Session = "s2"; }, 409},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    // A fresh gate for each case, so a session taken or refused in an earlier case cannot change
    // this case's status.
    BrowserGate gate(kToken, kPort, 5s);
    // A fixed start, so the call at t0 + 1s falls well inside the gate's 5s quiet limit and s1
    // still holds the gate.
    auto t0 = SteadyTime{} + 100s;
    ASSERT_TRUE(gate.CheckCall(Good(), t0));  // the page's session is s1
    GateRequest r = Good();
    tc.change(r);
    // One second after s1 took the gate, so the "a second page" case meets a live session and
    // expects 409 rather than a takeover.
    EXPECT_EQ(gate.CheckCall(r, t0 + 1s).Status, tc.status);
  }
}

TEST(BrowserGateTest, ThePageItselfNeedsTheRightHostOnly) {
  BrowserGate gate(kToken, kPort, 5s);
  GateRequest r;
  r.Method = "GET";
  r.Host = "127.0.0.1:43210";
  r.FetchSite = "none";
  EXPECT_TRUE(gate.CheckPage(r));
  r.Host = "evil.example:43210";
  EXPECT_EQ(gate.CheckPage(r).Status, 403);
  r.Host = "127.0.0.1:43210";
  r.FetchSite = "cross-site";
  EXPECT_EQ(gate.CheckPage(r).Status, 403);
  EXPECT_FALSE(gate.Seen()) << "loading the page is not a session";
}

TEST(BrowserGateTest, OneSessionAtATimeUntilItLeavesOrGoesQuiet) {
  BrowserGate gate(kToken, kPort, 5s);
  auto t0 = SteadyTime{} + 100s;
  EXPECT_FALSE(gate.Seen());
  EXPECT_FALSE(gate.QuietFor(t0 + 1h, 5s)) << "no page yet is not a closed page";
  ASSERT_TRUE(gate.CheckCall(Good("s1"), t0));
  EXPECT_TRUE(gate.Seen());
  EXPECT_EQ(gate.CheckCall(Good("s2"), t0 + 4s).Status, 409);
  // Only 4s after s1's accepted call, so it is not yet quiet for 5s.
  EXPECT_FALSE(gate.QuietFor(t0 + 4s, 5s));
  // A refused request is no sign of life of the page.
  EXPECT_TRUE(gate.QuietFor(t0 + 5100ms, 5s));
  // The limit is given per query: at t0 + 2s, 2s since s1's call is more than 1.5s.
  EXPECT_TRUE(gate.QuietFor(t0 + 2s, 1500ms));

  // A reload: the old page leaves, the new one takes over at once.
  ASSERT_TRUE(gate.CheckCall(Good("s1"), t0 + 6s));
  gate.Leave("s2");  // not the current page: no effect
  // s1 took the gate back at t0 + 6s, so s2 is still refused half a second later.
  EXPECT_EQ(gate.CheckCall(Good("s2"), t0 + 6500ms).Status, 409);
  gate.Leave("s1");
  // Once s1 has left, s2 takes over at once, without waiting out the 5s limit.
  EXPECT_TRUE(gate.CheckCall(Good("s2"), t0 + 7s));
  // Now s1 is the one refused. s2's last accepted call at t0 + 7s leaves 6s of quiet by t0 + 13s,
  // past the 5s limit, so s3 gets the place.
  EXPECT_EQ(gate.CheckCall(Good("s1"), t0 + 7500ms).Status, 409);

  // A page that went quiet loses its place.
  EXPECT_TRUE(gate.CheckCall(Good("s3"), t0 + 13s));
}

// Texts of different lengths never match, even when one is a prefix of the other; two empty texts
// do.
TEST(BrowserGateTest, SameSecretComparesWholeTexts) {
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "ab"));
  EXPECT_FALSE(SameSecret("", "a"));
  EXPECT_TRUE(SameSecret("", ""));
}

}  // namespace
}  // namespace pv
