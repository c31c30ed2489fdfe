// pathvigil-share: the service a station runs to receive Pathvigil reports
// and hand out their links.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/platform.h"
#include "share_service/share_server.h"

namespace {

// Waits for SIGINT or SIGTERM on a thread of its own (the signals are
// blocked everywhere else) and stops the server.
int RunWithSignals(pv::share::ShareServer& server) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  std::jthread watcher([&server, set] {
    int sig = 0;
    sigwait(&set, &sig);
    server.Stop();
  });
  server.Run();
  // Run ended without a signal (the socket failed): wake the watcher.
  pthread_kill(watcher.native_handle(), SIGTERM);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Block before any thread starts, so every thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  auto loaded = pv::share::LoadSettings(args, [](const char* name) { return pv::GetEnv(name); });
  if (!loaded) {
    fprintf(stderr, "Error: %s\n%s", loaded.error().Message().c_str(), pv::share::Usage().c_str());
    return 2;
  }
  if (loaded->Help) {
    fputs(pv::share::Usage().c_str(), stdout);
    return 0;
  }
  pv::share::Settings s = std::move(loaded->S);

  std::error_code ec;
  std::filesystem::create_directories(s.DataDir, ec);
  if (ec) {
    fprintf(stderr, "Error: data folder %s: %s\n", s.DataDir.c_str(), ec.message().c_str());
    return 1;
  }
  auto store = pv::share::OpenSqliteStore((std::filesystem::path(s.DataDir) / "reports.sqlite3").string());
  if (!store) {
    fprintf(stderr, "Error: %s\n", store.error().Message().c_str());
    return 1;
  }
  const bool desk = !s.DeskPassword.empty();
  auto server = pv::share::ShareServer::Create(std::move(s), std::move(*store));
  if (!server) {
    fprintf(stderr, "Error: %s\n", server.error().Message().c_str());
    return 1;
  }
  auto port = (*server)->Bind();
  if (!port) {
    fprintf(stderr, "Error: %s\n", port.error().Message().c_str());
    return 1;
  }
  fprintf(stderr, "pathvigil-share listening on port %d; links start %s/diag/; desk %s\n", *port,
          (*server)->PublicUrl().c_str(), desk ? "on at /desk" : "off (no password)");
  return RunWithSignals(**server);
}
