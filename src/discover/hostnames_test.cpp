#include "discover/hostnames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/context.h"

namespace pv {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

Conn remote(std::string addr, std::string host = "") {
  Conn c;
  c.LocalAddr = "192.168.1.20";
  c.LocalPort = 50000;
  c.RemoteAddr = std::move(addr);
  c.RemotePort = 8005;
  c.RemoteHost = std::move(host);
  c.State = "ESTABLISHED";
  return c;
}

// Closes a signal when the last copy of it goes away: a resolver that
// captures one tells the test when the lookup thread has dropped its copy
// of the resolver, i.e. when that thread is done.
class EndSignal {
 public:
  explicit EndSignal(ContextPtr sig) : sig_(std::move(sig)) {}
  EndSignal(const EndSignal&) = delete;
  EndSignal& operator=(const EndSignal&) = delete;
  ~EndSignal() { sig_->Cancel(); }

 private:
  ContextPtr sig_;
};

TEST(EnrichHostnames, LoopbackResolvesThroughTheSystem) {
  std::vector<Conn> conns = {remote("127.0.0.1"), remote("127.0.0.1", "already.named")};
  std::vector<Conn>& out = EnrichHostnames(conns);
  EXPECT_EQ(&out, &conns);
  EXPECT_EQ(conns[0].RemoteHost, "localhost");  // from /etc/hosts
  EXPECT_EQ(conns[1].RemoteHost, "already.named");
}

TEST(SystemReverseLookup, RefusesTextThatIsNoAddress) {
  auto r = systemReverseLookup("radio.example.org");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "lookup radio.example.org: unrecognized address");
}

TEST(EnrichHostnames, AnswersOfTheResolver) {
  struct Case {
    const char* addr;
    const char* preset;
    const char* want;
  } cases[] = {
      {"192.0.2.1", "", "radio.example.org"},  // absolute name loses its dot
      {"192.0.2.2", "", "a.example."},         // only one dot goes
      {"192.0.2.3", "", ""},                   // no names
      {"192.0.2.4", "", ""},                   // resolver error
      {"192.0.2.5", "preset.example", "preset.example"},
      {"192.0.2.6", "", ""},  // resolver throws
      {"192.0.2.7", "", "plain"},
  };
  const std::map<std::string, Names> answers = {
      {"192.0.2.1", {"radio.example.org."}},
      {"192.0.2.2", {"a.example..", "b.example."}},
      {"192.0.2.3", {}},
      {"192.0.2.5", {"never.asked"}},
      {"192.0.2.7", {"plain", "other"}},
  };
  struct Asked {
    std::mutex mu;
    std::vector<std::string> addrs;
  };
  auto asked = std::make_shared<Asked>();
  ReverseResolver resolve = [answers, asked](const std::string& addr) -> Result<Names> {
    {
      std::lock_guard lock(asked->mu);
      asked->addrs.push_back(addr);
    }
    if (addr == "192.0.2.6") throw std::runtime_error("resolver broke");
    auto it = answers.find(addr);
    if (it == answers.end()) return Fail("lookup " + addr + ": no name");
    return it->second;
  };

  std::vector<Conn> conns;
  for (const Case& c : cases) conns.push_back(remote(c.addr, c.preset));
  EnrichHostnames(conns, resolve);

  for (size_t i = 0; i < conns.size(); i++) {
    EXPECT_EQ(conns[i].RemoteHost, cases[i].want) << cases[i].addr;
  }
  std::lock_guard lock(asked->mu);
  EXPECT_EQ(asked->addrs, (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4",
                                                    "192.0.2.6", "192.0.2.7"}));
}

TEST(LookupAddrTimeout, PassesTheResolversAnswerOn) {
  auto names = lookupAddrTimeout("192.0.2.1", 5s, [](const std::string&) -> Result<Names> {
    return Names{"x.example.", "y.example."};
  });
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (Names{"x.example.", "y.example."}));

  auto err = lookupAddrTimeout("192.0.2.1", 5s, [](const std::string& a) -> Result<Names> {
    return Fail("lookup " + a + ": Name or service not known");
  });
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "lookup 192.0.2.1: Name or service not known");
}

TEST(LookupAddrTimeout, ResolverThatNeverAnswersInTimeGivesDnsTimeout) {
  auto release = Context::NewSignal();
  auto finished = Context::NewSignal();
  {
    auto end = std::make_shared<EndSignal>(finished);
    ReverseResolver blocked = [end, release](const std::string&) -> Result<Names> {
      release->WaitFor(30s);
      return Names{"late.example."};
    };
    auto r = lookupAddrTimeout("192.0.2.1", 50ms, blocked);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "dns timeout");
  }
  // The late answer goes into the slot nobody reads; the thread then ends.
  release->Cancel();
  EXPECT_TRUE(finished->WaitFor(30s));
}

TEST(EnrichHostnames, SlowResolverLeavesHostEmptyAndDoesNotWait) {
  auto finished = Context::NewSignal();
  {
    auto end = std::make_shared<EndSignal>(finished);
    ReverseResolver slow = [end](const std::string&) -> Result<Names> {
      std::this_thread::sleep_for(2s);
      return Names{"late.example.org."};
    };
    std::vector<Conn> conns = {remote("192.0.2.10")};
    auto start = std::chrono::steady_clock::now();
    EnrichHostnames(conns, slow);
    auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(conns[0].RemoteHost, "");
    // The call must not wait for the 2 s resolver (generous bound).
    EXPECT_LT(elapsed, 1500ms);
  }
  // The records and the caller's resolver are gone; the lookup thread still
  // sleeps and later writes its answer into memory it shares, which the
  // sanitizer builds check. Its dropped resolver copy closes `finished`.
  EXPECT_TRUE(finished->WaitFor(30s));
}

}  // namespace
}  // namespace pv
