/*
 * Decides which requests the browser face answers and tracks the single page session. CheckOrigin
 * holds the host and origin rules shared by CheckPage and CheckCall. CheckCall adds the method,
 * token, content type and session checks, and records the time of each admitted request. Seen and
 * QuietFor read that record under the same mutex for the watch loop.
 */
#include "ui/browser_gate.h"

#include <utility>

#include "base/text.h"

namespace pv {

// Every byte pair is compared and the differences are OR-ed together, so the time does not depend
// on where the texts first differ; only a length mismatch returns early.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

BrowserGate::BrowserGate(std::string token, int port, Duration goneAfter)
    : token_(std::move(token)),
      host_("127.0.0.1:" + std::to_string(port)),
      origin_("http://" + host_),
      goneAfter_(goneAfter) {}

GateAnswer BrowserGate::CheckOrigin(const GateRequest& r) const {
  if (r.Host != host_) return {403, "wrong host"};
  if (!r.Origin.empty() && r.Origin != origin_) return {403, "cross-origin request refused"};
  if (!r.FetchSite.empty() && r.FetchSite != "same-origin" && r.FetchSite != "none") {
    return {403, "cross-site request refused"};
  }
  return {};
}

GateAnswer BrowserGate::CheckPage(const GateRequest& r) const {
  if (auto a = CheckOrigin(r); !a) return a;
  if (r.Method != "GET" && r.Method != "HEAD") return {405, "method not allowed"};
  return {};
}

GateAnswer BrowserGate::CheckCall(const GateRequest& r, SteadyTime now) {
  if (auto a = CheckOrigin(r); !a) return a;
  if (r.Method != "POST") return {405, "method not allowed"};
  if (r.Token.empty() || !SameSecret(r.Token, token_)) return {403, "missing or wrong token"};
  // The match ignores case and allows parameters, so "Application/JSON; charset=utf-8" passes.
  std::string type = ToLowerAscii(r.ContentType);
  if (type != "application/json" && !type.starts_with("application/json;")) {
    return {415, "JSON body required"};
  }
  // The 64-character cap limits how much a request can make the gate store as the session.
  if (r.Session.empty() || r.Session.size() > 64) return {400, "missing page session"};
  std::lock_guard lk(mu_);
  // A page that has gone quiet has lost its place; one that is still calling
  // keeps it against a second page.
  if (!session_.empty() && session_ != r.Session && now - lastSeen_ <= goneAfter_) {
    return {409, "another window is already open"};
  }
  session_ = r.Session;
  lastSeen_ = now;
  seen_ = true;
  return {};
}

void BrowserGate::Leave(const std::string& session) {
  std::lock_guard lk(mu_);
  if (session == session_) session_.clear();
}

bool BrowserGate::Seen() const {
  std::lock_guard lk(mu_);
  return seen_;
}

bool BrowserGate::QuietFor(SteadyTime now, Duration quiet) const {
  std::lock_guard lk(mu_);
  return seen_ && now - lastSeen_ > quiet;
}

}  // namespace pv
