#include "console/signals.h"

#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

namespace pv {
namespace {

using namespace std::chrono_literals;

bool isDefault(int sig) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler == SIG_DFL;
}

class SignalCatcherTest : public ::testing::TestWithParam<int> {};

// Real signals sent to this process: the first ends the context, later ones
// are swallowed (the process lives on), and on release the default
// handling is back.
TEST_P(SignalCatcherTest, FirstSignalEndsTheContextLaterOnesAreSwallowed) {
  const int sig = GetParam();
  ASSERT_TRUE(isDefault(SIGINT));
  ASSERT_TRUE(isDefault(SIGTERM));
  {
    auto catcher = SignalCatcher::Create();
    ContextPtr ctx = catcher->Signalled();
    EXPECT_FALSE(ctx->Done());
    EXPECT_FALSE(isDefault(sig));

    ASSERT_EQ(kill(getpid(), sig), 0);
    EXPECT_TRUE(ctx->WaitFor(10s));
    EXPECT_EQ(ctx->Err().message(), "context canceled");

    for (int i = 0; i < 3; ++i) ASSERT_EQ(kill(getpid(), i % 2 ? SIGINT : SIGTERM), 0);
    // Still running, and the context stays ended.
    EXPECT_TRUE(ctx->Done());
  }
  EXPECT_TRUE(isDefault(SIGINT));
  EXPECT_TRUE(isDefault(SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalCatcherTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

// A signal caught by an earlier catcher after the run ended does not end the
// next one's context.
TEST(SignalCatcher, EachCatcherStartsFresh) {
  {
    auto first = SignalCatcher::Create();
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    ASSERT_TRUE(first->Signalled()->WaitFor(10s));
    ASSERT_EQ(kill(getpid(), SIGINT), 0);  // swallowed, may still sit in the pipe
  }
  auto second = SignalCatcher::Create();
  EXPECT_FALSE(second->Signalled()->WaitFor(200ms));
}

}  // namespace
}  // namespace pv
