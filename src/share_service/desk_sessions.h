#pragma once
// Signed-in desk browsers: a random session id (the cookie) and the
// anti-forgery token that every state-changing form of that session must
// carry. Held in memory only; a restart signs everyone out.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error.h"

namespace pv::share {

class DeskSessions {
 public:
  using Clock = std::chrono::steady_clock;
  /// A session ends this long after sign-in, whatever happens meanwhile.
  static constexpr std::chrono::hours kLifetime{12};
  /// Sessions kept at most; the oldest go first.
  static constexpr size_t kMaxSessions = 1000;

  struct Session {
    std::string Id;
    std::string Csrf;
  };

  Result<Session> Open(Clock::time_point now = Clock::now());
  /// The session's anti-forgery token; nullopt for an unknown or ended id.
  std::optional<std::string> CsrfFor(const std::string& id, Clock::time_point now = Clock::now());
  void Close(const std::string& id);

 private:
  struct Entry {
    std::string csrf;
    Clock::time_point expires;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> sessions_;
};

}  // namespace pv::share
