/*
 * Exercises contexts through their public calls: how an end spreads down a tree, how deadlines
 * clamp and end children, callback registration and removal across threads, Sleep, and Ticker
 * ending with either of two contexts. Waits that should end do so by cancellation or by short
 * deadlines, and kForever bounds the rest.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace pv {
namespace {

using namespace std::chrono_literals;

// Long enough never to pass during a test: waits that end must end by
// cancellation, not by this.
constexpr auto kForever = 1h;

// Cancelling a context ends it and its descendants only. Its parent, its siblings and the root
// keep running.
TEST(Context, CancelEndsChildrenNotParent) {
  auto root = Context::Background();
  auto [parent, cancelParent] = Context::WithCancel(root);
  auto [child, cancelChild] = Context::WithCancel(parent);
  auto [grandchild, cancelGrandchild] = Context::WithCancel(child);
  auto [sibling, cancelSibling] = Context::WithCancel(parent);

  EXPECT_FALSE(grandchild->Done());
  // A running context reports an empty error message.
  EXPECT_EQ(grandchild->Err().Message(), "");

  cancelChild();
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_EQ(child->Err().Message(), "context canceled");
  EXPECT_EQ(grandchild->Err().Message(), "context canceled");
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(sibling->Done());

  cancelParent();
  EXPECT_TRUE(sibling->Done());
  EXPECT_FALSE(root->Done());
  cancelParent();  // a second cancel changes nothing
  EXPECT_EQ(parent->Err().Message(), "context canceled");
  cancelGrandchild();
  cancelSibling();
}

TEST(Context, ChildOfEndedParentIsDone) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  cancel();
  // Attach on an ended parent runs the parent's callback at once, so the child is done before its
  // first use.
  auto [child, cancelChild] = Context::WithCancel(parent);
  EXPECT_TRUE(child->Done());
  EXPECT_EQ(child->Err().Message(), "context canceled");
  cancelChild();
}

TEST(Context, DeadlineEndsContextAndItsChildren) {
  auto [parent, cancelParent] = Context::WithTimeout(Context::Background(), 30ms);
  auto [child, cancelChild] = Context::WithCancel(parent);
  auto [later, cancelLater] = Context::WithTimeout(parent, kForever);
  // A child never outlives its parent's deadline.
  ASSERT_TRUE(later->Deadline().has_value());
  // The child asked for an hour, but its deadline is clamped to the parent's 30ms.
  EXPECT_EQ(*later->Deadline(), *parent->Deadline());

  child->Wait();  // ends with the parent's deadline
  EXPECT_TRUE(parent->Done());
  EXPECT_EQ(parent->Err().Message(), "context deadline exceeded");
  EXPECT_EQ(child->Err().Message(), "context deadline exceeded");
  EXPECT_TRUE(later->Done());
  EXPECT_EQ(later->Err().Message(), "context deadline exceeded");
  cancelParent();
  cancelChild();
  cancelLater();
  // Cancelling after the deadline keeps the deadline as the reason.
  EXPECT_EQ(parent->Err().Message(), "context deadline exceeded");
}

TEST(Context, ChildDeadlineLeavesParentRunning) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithTimeout(parent, 10ms);
  // The child ends by its own 10ms deadline, long before kForever.
  EXPECT_TRUE(child->WaitFor(kForever));
  EXPECT_EQ(child->Err().Message(), "context deadline exceeded");
  EXPECT_FALSE(parent->Done());
  // The parent has no deadline, so a 1ms wait times out and returns false.
  EXPECT_FALSE(parent->WaitFor(1ms));
  cancelParent();
  cancelChild();
}

TEST(Context, WaitEndsWhenCancelledFromAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  EXPECT_TRUE(ctx->WaitFor(kForever));
  t.join();
}

TEST(Context, OnDoneRunsOnceAndRemoveOnDoneStopsIt) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int ran = 0, removed = 0;
  ctx->OnDone([&] { ran++; });
  uint64_t id = ctx->OnDone([&] { removed++; });
  // The callback is removed before the cancel, so it never runs. The double cancel checks that the
  // other callback runs exactly once.
  ctx->RemoveOnDone(id);
  cancel();
  cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(removed, 0);
  // Registered after the end: runs at once, on this thread.
  int late = 0;
  // A callback registered after the end runs synchronously and gets id 0.
  EXPECT_EQ(ctx->OnDone([&] { late++; }), 0u);
  EXPECT_EQ(late, 1);
  ctx->RemoveOnDone(0);  // nothing to remove
}

// The canceller's Finish takes the callback off the list and blocks inside it on the gate.
// RemoveOnDone then cannot find the id in the list and must wait until the callback returns, so
// finished is already true when it returns.
TEST(Context, RemoveOnDoneWaitsForRunningCallback) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::promise<void> started;
  std::promise<void> gate;
  std::shared_future<void> gateF = gate.get_future().share();
  std::atomic<bool> finished{false};
  uint64_t id = ctx->OnDone([&] {
    started.set_value();
    gateF.wait();
    finished = true;
  });
  std::thread canceller([cancel = cancel] { cancel(); });
  // The remover starts only after the callback is running and so is no longer in the list.
  started.get_future().wait();
  std::atomic<bool> finishedWhenRemoved{false};
  std::thread remover([&] {
    ctx->RemoveOnDone(id);
    finishedWhenRemoved = finished.load();
  });
  // Give the remover time to block; a correct RemoveOnDone waits however
  // long this is.
  std::this_thread::sleep_for(20ms);
  gate.set_value();
  remover.join();
  canceller.join();
  EXPECT_TRUE(finishedWhenRemoved);
}

TEST(Context, CallbackMayRemoveItself) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  uint64_t id = 0;
  bool ran = false;
  id = ctx->OnDone([&] {
    // running_ equals id here, but runningThread_ is this thread, so RemoveOnDone returns instead
    // of waiting for itself.
    ctx->RemoveOnDone(id);  // must not wait for itself
    ran = true;
  });
  cancel();
  EXPECT_TRUE(ran);
}

TEST(Sleep, EndsEarlyOnCancel) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // On a live context the full 1ms passes, so Sleep returns true.
  EXPECT_TRUE(Sleep(ctx, 1ms));
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  EXPECT_FALSE(Sleep(ctx, kForever));
  t.join();
  EXPECT_FALSE(Sleep(ctx, kForever));  // already ended
  EXPECT_TRUE(Sleep(nullptr, 1ms));
}

TEST(Ticker, TicksAndEndsWithItsContext) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Ticker fast(5ms);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(fast.Wait(ctx));

  Ticker slow(kForever);
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  // A one-hour period can only end through the cancel from the thread.
  EXPECT_FALSE(slow.Wait(ctx));
  t.join();
  // A context that has already ended is checked before any due tick, so Wait returns false at
  // once.
  EXPECT_FALSE(fast.Wait(ctx));
}

TEST(Ticker, EndsWithTheOtherContext) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto [other, cancelOther] = Context::WithCancel(Context::Background());
  Ticker slow(kForever);
  std::thread t([c = cancelOther] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  // Ending `other` cancels Wait's temporary child, not ctx, which is still running afterwards.
  EXPECT_FALSE(slow.Wait(ctx, other));
  t.join();
  EXPECT_FALSE(ctx->Done());
  cancel();
}

}  // namespace
}  // namespace pv
