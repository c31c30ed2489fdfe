#pragma once
// Who may drive the browser face. The program serves its page and the six
// operations on loopback, where any local program and any web page the
// presenter opens could send requests too; only the page the program
// opened may act:
//   - Host must be 127.0.0.1:<port> (a page of another site whose name was
//     rebound to 127.0.0.1 sends its own name);
//   - a request that says where it comes from (Origin, Sec-Fetch-Site) must
//     come from the page's own origin, and no answer carries CORS headers;
//   - operations are POST with a JSON body (a cross-site form cannot send one
//     without a preflight, which is refused);
//   - the per-run token, which the page received in its URL's fragment (never
//     sent to any server), must be in the X-Pathvigil-Token header;
//   - only one page session at a time: the page that made the first admitted
//     request, until it leaves or stops calling for goneAfter.
// The gate also tells the face when that page is gone.

#include <chrono>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/duration.h"

namespace pv {

/// The parts of an HTTP request that the gate looks at; absent headers are
/// empty.
struct GateRequest {
  std::string Method;
  std::string Host;
  std::string Origin;
  std::string FetchSite;  // Sec-Fetch-Site
  std::string ContentType;
  std::string Token;      // X-Pathvigil-Token
  std::string Session;    // X-Pathvigil-Session
};

/// 0 when the request may go on, else the HTTP status to refuse it with and
/// a short reason for the body.
struct GateAnswer {
  int Status = 0;
  std::string Reason;
  explicit operator bool() const { return Status == 0; }
};

class BrowserGate {
 public:
  BrowserGate(std::string token, int port, Duration goneAfter);

  /// The page itself (GET /): only the Host check and the method.
  GateAnswer CheckPage(const GateRequest& r) const;
  /// An operation or a heartbeat of the page; an admitted request counts as
  /// a sign of life of its session.
  GateAnswer CheckCall(const GateRequest& r, SteadyTime now);
  /// The page's session says it is leaving (the page is closed or reloaded):
  /// another page may take over at once.
  void Leave(const std::string& session);

  /// Whether a page session was ever admitted.
  bool Seen() const;
  /// Whether the page is gone: a session was admitted and nothing was heard
  /// of any session for longer than `quiet`.
  bool QuietFor(SteadyTime now, Duration quiet) const;
  Duration GoneAfter() const { return goneAfter_; }

 private:
  GateAnswer CheckOrigin(const GateRequest& r) const;

  const std::string token_;
  const std::string host_;    // "127.0.0.1:<port>"
  const std::string origin_;  // "http://127.0.0.1:<port>"
  const Duration goneAfter_;

  mutable std::mutex mu_;
  std::string session_;  // the current page session; empty when none
  SteadyTime lastSeen_{};
  bool seen_ = false;
};

/// Compares two texts in time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace pv
