#pragma once
// The share service's HTTP(S) server: the upload endpoint the program posts
// to, the links it hands out, and the support desk's list.

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "share_service/desk_sessions.h"
#include "share_service/password_hash.h"
#include "share_service/rate_limiter.h"
#include "share_service/report_store.h"
#include "share_service/settings.h"

namespace pv::share {

/// Seams for tests: the wall clock that dates uploads and drives retention,
/// where the log lines go, and how slow the desk password's hash is.
struct ServerHooks {
  std::function<int64_t()> Now;                    // Unix seconds; default: system clock
  std::function<void(const std::string&)> Log;     // one line, no newline; default: stderr
  int PasswordIterations = PasswordHash::kIterations;
};

class ShareServer {
 public:
  /// Takes the store; hashes the desk password (the settings' clear text is
  /// not kept). Fails for a TLS certificate or key that cannot be loaded.
  static Result<std::unique_ptr<ShareServer>> Create(Settings settings, std::unique_ptr<ReportStore> store,
                                                     ServerHooks hooks = {});
  ~ShareServer();
  ShareServer(const ShareServer&) = delete;
  ShareServer& operator=(const ShareServer&) = delete;

  /// Binds the listening address (port 0 picks a free port), starts the
  /// hourly retention sweep and returns the port.
  Result<int> Bind();
  /// Serves until Stop.
  void Run();
  /// Ends Run; safe from any thread and from a signal-watching thread.
  void Stop();

  /// One retention sweep: deletes reports older than the retention setting.
  Result<int64_t> SweepOnce();
  /// The base of the links handed out, without a trailing slash.
  const std::string& PublicUrl() const { return publicUrl_; }

 private:
  ShareServer(Settings settings, std::unique_ptr<ReportStore> store, ServerHooks hooks);
  void Routes();
  void RetentionLoop(std::stop_token stop);

  std::string ClientAddr(const httplib::Request& req) const;
  httplib::Server::HandlerResponse PreRoute(const httplib::Request& req, httplib::Response& res);
  void Upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void ServeDiag(const httplib::Request& req, httplib::Response& res);
  std::optional<std::string> DeskSession(const httplib::Request& req, std::string* id = nullptr);
  void DeskList(const httplib::Request& req, httplib::Response& res);
  void DeskLogin(const httplib::Request& req, httplib::Response& res);
  void DeskAction(const httplib::Request& req, httplib::Response& res, const std::string& action);

  Settings settings_;
  ServerHooks hooks_;
  std::string publicUrl_;
  std::unique_ptr<ReportStore> store_;
  std::optional<PasswordHash> deskPassword_;
  DeskSessions sessions_;
  RateLimiter uploadLimit_;
  RateLimiter loginLimit_;
  std::unique_ptr<httplib::Server> http_;

  std::mutex sweepMu_;
  std::condition_variable_any sweepCv_;
  // Last member: it stops and joins before anything it uses goes away.
  std::jthread sweeper_;
};

}  // namespace pv::share
