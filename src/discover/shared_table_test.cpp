#include "discover/shared_table.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/scripted_table.h"

namespace pv {
namespace {

using namespace std::chrono_literals;

Conn MakeRow(uint64_t bytes) {
  Conn c;
  c.LocalAddr = "192.168.1.20";
  c.LocalPort = 50000;
  c.RemoteAddr = "192.0.2.10";
  c.RemotePort = 8005;
  c.State = "ESTABLISHED";
  c.BytesOut = bytes;
  return c;
}

TEST(SharedTable, StreamsOfOneIntervalShareOneReading) {
  auto src = std::make_shared<ScriptedTable>(std::vector<Conn>{MakeRow(100)});
  SharedTable shared(src, std::chrono::hours(1));
  // Eight streams ask once each: one reading serves them all.
  std::vector<uint64_t> seen(8, 0);
  for (uint64_t& s : seen) {
    auto r = shared.Get(&s);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->front().BytesOut, 100u);
  }
  EXPECT_EQ(src->Calls(), 1u);
  EXPECT_EQ(shared.Reads(), 1u);

  // A stream that asks again never gets the reading it has seen: the
  // table is read afresh, and the others then share that one.
  src->Set({MakeRow(200)});
  auto again = shared.Get(&seen[0]);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->front().BytesOut, 200u);
  EXPECT_EQ(src->Calls(), 2u);
  for (size_t i = 1; i < seen.size(); i++) {
    auto r = shared.Get(&seen[i]);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->front().BytesOut, 200u);
  }
  EXPECT_EQ(src->Calls(), 2u);
}

TEST(SharedTable, AgedReadingIsTakenAgainAndFailuresAreNotKept) {
  auto src = std::make_shared<ScriptedTable>(std::vector<Conn>{MakeRow(1)});
  SharedTable fresh(src, Duration(0));  // no reuse at all
  uint64_t a = 0, b = 0;
  ASSERT_TRUE(fresh.Get(&a));
  ASSERT_TRUE(fresh.Get(&b));
  EXPECT_EQ(src->Calls(), 2u);

  src->Fail(Error("netlink dump: boom"));
  auto failed = fresh.Get(&a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "netlink dump: boom");
  src->Set({MakeRow(7)});
  auto ok = fresh.Get(&a);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->front().BytesOut, 7u);
}

TEST(SharedTable, ManyThreadsAtOnce) {
  auto src = std::make_shared<ScriptedTable>(std::vector<Conn>{MakeRow(5)});
  SharedTable shared(src, std::chrono::hours(1));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      uint64_t seen = 0;
      for (int k = 0; k < 50; k++) ok += shared.Get(&seen).has_value() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 400);
  // Each thread's every call wanted a reading newer than its last one.
  EXPECT_GE(src->Calls(), 50u);
  EXPECT_LE(src->Calls(), 400u);
}

TEST(SharedTable, LoopbackPeersLeftOutUntilWanted) {
  Conn lo = MakeRow(1);
  lo.RemoteAddr = "127.0.0.1";
  Conn lo6 = MakeRow(2);
  lo6.RemoteAddr = "::1";
  Conn mapped = MakeRow(3);
  mapped.RemoteAddr = "::ffff:127.0.0.9";
  auto src = std::make_shared<ScriptedTable>(std::vector<Conn>{lo, MakeRow(4), lo6, mapped});
  SharedTable shared(src, std::chrono::hours(1));
  shared.SetLoopbackPeers(false);
  uint64_t a = 0, b = 0;
  auto without = shared.Get(&a);
  ASSERT_TRUE(without);
  ASSERT_EQ((*without)->size(), 1u);
  EXPECT_EQ((*without)->front().BytesOut, 4u);
  // Once wanted, the reading taken without them is not handed out again.
  shared.SetLoopbackPeers(true);
  auto with = shared.Get(&b);
  ASSERT_TRUE(with);
  EXPECT_EQ((*with)->size(), 4u);
}

}  // namespace
}  // namespace pv
