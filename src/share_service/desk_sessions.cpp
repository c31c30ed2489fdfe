/*
 * Keeps signed-in desk sessions in a mutex-guarded map from a random id to its anti-forgery token
 * and expiry. Open mints both values and prunes the map. CsrfFor looks an id up and removes it
 * once it has expired, and Close forgets it.
 */
#include "share_service/desk_sessions.h"

#include <algorithm>

#include "share_service/secure_random.h"

namespace pv::share {

Result<DeskSessions::Session> DeskSessions::Open(Clock::time_point now) {
  auto id = RandomBytes(32);
  auto csrf = RandomBytes(32);
  // Both random values are drawn before the lock is taken, so the lock covers only map work.
  if (!id) return Fail(id.error());
  if (!csrf) return Fail(csrf.error());
  Session s{Base64Url(*id), Base64Url(*csrf)};
  std::lock_guard lock(mu_);
  std::erase_if(sessions_, [&](const auto& kv) { return kv.second.expires <= now; });
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                   [](const auto& a, const auto& b) { return a.second.expires < b.second.expires; });
    // Every entry gets the same lifetime, so the soonest expiry is the oldest sign-in; expired
    // entries were already removed, so one erase brings the size under the cap.
    sessions_.erase(oldest);
  }
  sessions_[s.Id] = Entry{s.Csrf, now + kLifetime};
  return s;
}

std::optional<std::string> DeskSessions::CsrfFor(const std::string& id, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  if (it->second.expires <= now) {
    sessions_.erase(it);
    return std::nullopt;
  }
  return it->second.csrf;
}

void DeskSessions::Close(const std::string& id) {
  std::lock_guard lock(mu_);
  sessions_.erase(id);
}

}  // namespace pv::share
