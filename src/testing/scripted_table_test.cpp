/*
 * Checks the scripted table's contract in two ways. One test walks a fixed sequence of Set, Push
 * and Fail, checking each snapshot's local ports and the call counters. The other runs snapshot
 * threads against a stream of changes to show that every call is counted.
 */
#include "testing/scripted_table.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pv {
namespace {

Conn Row(uint16_t localPort, uint32_t pid) {
  Conn c;
  c.LocalAddr = "192.168.1.20";
  c.LocalPort = localPort;
  c.RemoteAddr = "192.0.2.10";
  c.RemotePort = 8005;
  c.State = "ESTABLISHED";
  c.PID = pid;
  c.Process = "butt";
  return c;
}

// A failed snapshot and an empty table both give an empty list here.
std::vector<uint16_t> Ports(const Result<std::vector<Conn>>& r) {
  std::vector<uint16_t> out;
  if (r) {
    for (const Conn& c : *r) out.push_back(c.LocalPort);
  }
  return out;
}

TEST(ScriptedTableTest, SetPushAndFailInSequence) {
  ScriptedTable table({Row(1000, 7)});
  EXPECT_EQ(Ports(table.Snapshot()), std::vector<uint16_t>{1000});

  // Queued tables come one per snapshot; the last one then stays.
  table.Push({Row(1001, 7)});
  // Even an empty queued table uses up one snapshot and becomes current.
  table.Push({});
  table.Push({Row(1002, 8), Row(1003, 8)});
  EXPECT_EQ(Ports(table.Snapshot()), std::vector<uint16_t>{1001});
  EXPECT_EQ(Ports(table.Snapshot()), std::vector<uint16_t>{});
  EXPECT_EQ(Ports(table.Snapshot()), (std::vector<uint16_t>{1002, 1003}));
  EXPECT_EQ(Ports(table.Snapshot()), (std::vector<uint16_t>{1002, 1003}));

  // A failure lasts until the next Set, which also drops queued tables.
  table.Push({Row(1004, 9)});
  table.Fail(Error("netlink dump: Operation not permitted"));
  for (int i = 0; i < 2; ++i) {
    auto r = table.Snapshot();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "netlink dump: Operation not permitted");
  }
  table.Set({Row(1005, 9)});
  EXPECT_EQ(Ports(table.Snapshot()), std::vector<uint16_t>{1005});
  EXPECT_EQ(Ports(table.Snapshot()), std::vector<uint16_t>{1005});

  // Nine calls: one at the start, four after the pushes, two while failing and two after Set.
  EXPECT_EQ(table.Calls(), 9u);
  EXPECT_EQ(table.FailedCalls(), 2u);
}

TEST(ScriptedTableTest, ConcurrentSnapshotsAndChanges) {
  ScriptedTable table;
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kEach; ++j) (void)table.Snapshot();
    });
  }
  for (int j = 0; j < kEach; ++j) {
    if (j % 3 == 0) table.Fail(Error("down"));
    else table.Set({Row(static_cast<uint16_t>(2000 + j), 1)});
    table.Push({Row(3000, 2)});
  }
  for (auto& t : threads) t.join();
  // Results are not checked, because their order relative to Set, Fail and Push depends on
  // scheduling; only the total call count is fixed.
  EXPECT_EQ(table.Calls(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace pv
