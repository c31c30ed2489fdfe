#pragma once
// The state behind the desktop window and the six operations its page calls:
// an idle scan for encoder connections, one hub per monitoring run, one log
// of event lines across runs, and on stop the report, its upload and the
// share link.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "base/options.h"
#include "discover/conn.h"
#include "discover/tcp_table.h"
#include "hub/hub.h"
#include "hub/run_report.h"
#include "hub/session.h"
#include "monitor/records.h"
#include "report/verdict.h"

namespace pv {

/// What the controller reaches in the outside world. Every empty member
/// means the real one; tests replace single parts.
struct UiDeps {
  /// What the hub reads (its TCP table, host names, Now Playing, probes).
  HubDeps Hub;
  /// The candidate scan with the given gap between its two table readings.
  std::function<Result<std::vector<Conn>>(Duration wait)> Scan;
  /// Whether the encoder configuration names at least one server.
  std::function<bool()> ButtConfigured;
  /// The upload and the clipboard (see ShareDeps).
  std::function<Result<std::string>(const std::string& htmlPath, const Verdict&, const Meta&)> Upload;
  std::function<pv::Status(const std::string& text)> Clipboard;
  std::function<void(const std::string& path)> Open;
  /// Host name of the share service, for the "Uploading report to" line.
  std::function<std::string()> ShareHost;
};

class UiController {
 public:
  /// opts are used as given (the window host normalises them first).
  explicit UiController(Options opts, UiDeps deps = {});
  /// Stops a run that is still going (without writing its report) so that no
  /// engine thread outlives the controller.
  ~UiController();
  UiController(const UiController&) = delete;
  UiController& operator=(const UiController&) = delete;

  nlohmann::json Scan();
  /// Monitors every detected stream (or the typed-in target).
  Result<nlohmann::json> Start();
  nlohmann::json Stop();
  /// The live display. `req` may ask for the live charts' samples with
  /// {"since": {"<stream key>": n, ...}}, n being the "next" of the last
  /// answer for that stream (absent at first): each stream then carries
  /// "chart" with the samples it has not seen yet from the last 10 minutes.
  nlohmann::json Status(const nlohmann::json& req = nlohmann::json());
  Result<nlohmann::json> ShareLink();
  /// Opens path, or the last report when path is empty; never fails.
  void OpenReport(const std::string& path);

  /// Whether a hub is held (the page's "monitoring").
  bool Monitoring() const;
  /// The running hub, or null.
  std::shared_ptr<Hub> CurrentHub() const;
  /// A copy of the event log.
  std::vector<std::string> Events() const;

  /// Adds one line to the event log unless it is held already.
  bool AppendUnique(const std::string& line);
  /// The hub's event callback: safe from any thread, also after a stop and
  /// after the controller has gone.
  void OnHubEvent(const std::string& key, const Event& ev);
  /// Pulls the hub's events not yet seen into the log; the lines added.
  std::vector<std::string> FlushHubEvents(const std::shared_ptr<Hub>& hub);

 private:
  struct State;
  /// What a Stop says at its end: the page's status and the share link.
  struct StopOutcome {
    std::string Status;
    std::string ShareURL;
  };
  static HubEventFunc EventSink(const std::shared_ptr<State>& st);

  /// The typed-in target, or the scanned candidates (those of the last
  /// scan that worked when this one fails).
  std::vector<Target> ChooseTargets(const Options& opts);
  /// Takes the running hub and its cancel function out of the state; the
  /// hub stays visible to status polls as the one stopping.
  std::pair<std::shared_ptr<Hub>, CancelFunc> TakeHub();
  ShareDeps Sharing() const;
  /// A written report becomes the current one; logs the verdict, uploads
  /// and copies the link.
  StopOutcome ShareRun(const RunReport& report, std::vector<std::string>& log);
  /// Makes log's lines log lines, adds them to the event log; a copy of
  /// the event log.
  std::vector<std::string> KeepInLog(std::vector<std::string>& log);

  const Options opts_;
  UiDeps deps_;
  ContextPtr root_;
  CancelFunc rootCancel_;
  std::shared_ptr<State> st_;
};

}  // namespace pv
