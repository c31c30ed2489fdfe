#include "console/signals.h"

#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

namespace pv {
namespace {

using namespace std::chrono_literals;

bool IsDefault(int sig) {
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
  ASSERT_TRUE(IsDefault(SIGINT));
  ASSERT_TRUE(IsDefault(SIGTERM));
  {
    auto catcher = SignalCatcher::Create();
    ContextPtr ctx = catcher->Signalled();
    EXPECT_FALSE(ctx->Done());
    EXPECT_FALSE(IsDefault(sig));

    ASSERT_EQ(kill(getpid(), sig), 0);
    EXPECT_TRUE(ctx->WaitFor(10s));
    EXPECT_EQ(ctx->Err().Message(), "context canceled");

    for (int i = 0; i < 3; ++i) ASSERT_EQ(kill(getpid(), i % 2 ? SIGINT : SIGTERM), 0);
    // Still running, and the context stays ended.
    EXPECT_TRUE(ctx->Done());
  }
  EXPECT_TRUE(IsDefault(SIGINT));
  EXPECT_TRUE(IsDefault(SIGTERM));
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
