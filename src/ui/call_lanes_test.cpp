#include "ui/call_lanes.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/scripted_table.h"

namespace pv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kLimit = 20s;  // bound on every wait of these tests

struct Answer {
  bool ok = false;
  std::string text;
};

// A controller whose upload waits until the test lets it go, as a share
// service that does not answer.
struct Fixture {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> uploadBegan;
  std::string dir = (std::filesystem::temp_directory_path() / ("pv-lanes-" + std::to_string(getpid()))).string();
  std::unique_ptr<UiController> controller;

  Fixture() {
    UiDeps d;
    d.Hub.Table = std::make_shared<ScriptedTable>();
    d.Hub.Enrich = [](std::vector<Conn>&) {};
    d.Hub.ProbeNP = [](const std::string&, Duration) { return std::string(); };
    d.Hub.Hooks.Probe = [](const std::string&, uint16_t, Duration) -> Result<double> { return 5.0; };
    d.Scan = [](Duration) -> Result<std::vector<Conn>> { return std::vector<Conn>{}; };
    d.ButtConfigured = [] { return false; };
    d.Clipboard = [](const std::string&) -> pv::Status { return {}; };
    d.Open = [](const std::string&) {};
    d.Upload = [this](const std::string&, const Verdict&, const Meta&) -> Result<std::string> {
      uploadBegan.set_value();
      released.wait_for(kLimit);
      return std::string("https://share.example/diag/x");
    };
    Options o;
    o.Interval = 100ms;
    o.OutDir = dir;
    o.ManualHost = "127.0.0.1";
    o.ManualPort = 9;
    controller = std::make_unique<UiController>(o, d);
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::future<Answer> Submit(CallLanes& lanes, const std::string& name) {
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  lanes.Submit(name, json::array(), [p](bool ok, std::string text) { p->set_value({ok, std::move(text)}); });
  return f;
}

TEST(CallLanesTest, StatusAnswersWhileAStopUploads) {
  Fixture fx;
  CallLanes lanes(*fx.controller);
  auto started = Submit(lanes, "start");
  ASSERT_EQ(started.wait_for(kLimit), std::future_status::ready);
  ASSERT_TRUE(started.get().ok);

  auto stopped = Submit(lanes, "stop");
  ASSERT_EQ(fx.uploadBegan.get_future().wait_for(kLimit), std::future_status::ready);
  // The Stop waits on the share service; polls are still answered.
  for (int i = 0; i < 3; ++i) {
    auto polled = Submit(lanes, "status");
    ASSERT_EQ(polled.wait_for(kLimit), std::future_status::ready) << "poll " << i;
    Answer a = polled.get();
    ASSERT_TRUE(a.ok);
    // The run still counts as monitoring until the Stop answers, so the page
    // keeps polling; it shows its own "Stopping…" meanwhile.
    json st = json::parse(a.text);
    EXPECT_EQ(st["monitoring"], true) << a.text;
    EXPECT_EQ(st["stopping"], true) << a.text;
    EXPECT_FALSE(st.contains("status")) << a.text;
    EXPECT_EQ(st["target"], "1 stream(s) \u00b7 1 up / 0 down") << a.text;
  }
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);
  fx.release.set_value();
  ASSERT_EQ(stopped.wait_for(kLimit), std::future_status::ready);
  Answer s = stopped.get();
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(json::parse(s.text)["share_url"], "https://share.example/diag/x");
  auto after = Submit(lanes, "status");
  ASSERT_EQ(after.wait_for(kLimit), std::future_status::ready);
  json st = json::parse(after.get().text);
  EXPECT_EQ(st["monitoring"], false);
  EXPECT_FALSE(st.contains("stopping"));
}

TEST(CallLanesTest, OperationsRunOneAtATimeInOrder) {
  Fixture fx;
  std::mutex mu;
  std::vector<std::string> order;
  std::vector<std::future<Answer>> all;
  CallLanes lanes(*fx.controller);  // joined before what its callbacks use goes
  // start, then a second start (refused: already monitoring), then a share
  // link (refused: no report yet): in this order they give these answers.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"start", ""}, {"start", "already monitoring"}, {"shareLink", "no report yet"}};
  for (const auto& [name, want] : calls) {
    auto p = std::make_shared<std::promise<Answer>>();
    all.push_back(p->get_future());
    lanes.Submit(name, json::array(), [p, &mu, &order, n = name](bool ok, std::string text) {
      {
        std::lock_guard lk(mu);
        order.push_back(n);
      }
      p->set_value({ok, std::move(text)});
    });
  }
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i].wait_for(kLimit), std::future_status::ready);
    Answer a = all[i].get();
    if (calls[i].second.empty()) {
      EXPECT_TRUE(a.ok) << a.text;
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_TRUE(a.text.starts_with(calls[i].second)) << a.text;
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"start", "start", "shareLink"}));
  fx.release.set_value();
}

TEST(CallLanesTest, APollNeverArrivesAfterAnOperationMadeLater) {
  Fixture fx;
  std::mutex mu;
  std::vector<std::string> answers;
  std::promise<void> started;
  CallLanes lanes(*fx.controller);  // joined before what its callbacks use goes
  auto record = [&](const std::string& what) {
    std::lock_guard lk(mu);
    answers.push_back(what);
  };
  // The poll's answer takes a while to hand over (a busy main loop); the
  // Start made after it must still come second, and the poll must say that
  // nothing was monitored yet.
  lanes.Submit("status", json::array(), [&](bool, std::string text) {
    std::this_thread::sleep_for(200ms);
    record(json::parse(text)["monitoring"] == true ? "status: monitoring" : "status: idle");
  });
  lanes.Submit("start", json::array(), [&](bool ok, std::string) {
    record(ok ? "start" : "start failed");
    started.set_value();
  });
  ASSERT_EQ(started.get_future().wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(answers, (std::vector<std::string>{"status: idle", "start"}));
  fx.release.set_value();
}

TEST(CallLanesTest, CallsAfterCloseAreAnsweredWithoutRunning) {
  Fixture fx;
  {
    CallLanes lanes(*fx.controller);
    lanes.Close();
    auto started = Submit(lanes, "start");
    ASSERT_EQ(started.wait_for(kLimit), std::future_status::ready);
    Answer a = started.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, CallLanes::kClosed);
  }
  EXPECT_FALSE(fx.controller->Monitoring());
  fx.release.set_value();
}

}  // namespace
}  // namespace pv
