#include "discover/hostnames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

Conn Remote(std::string addr, std::string host = "") {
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
  std::vector<Conn> conns = {Remote("127.0.0.1"), Remote("127.0.0.1", "already.named")};
  std::vector<Conn>& out = EnrichHostnames(conns);
  EXPECT_EQ(&out, &conns);
  EXPECT_EQ(conns[0].RemoteHost, "localhost");  // from /etc/hosts
  EXPECT_EQ(conns[1].RemoteHost, "already.named");
}

TEST(SystemReverseLookup, RefusesTextThatIsNoAddress) {
  auto r = SystemReverseLookup("radio.example.org");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "lookup radio.example.org: unrecognized address");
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
  for (const Case& c : cases) conns.push_back(Remote(c.addr, c.preset));
  EnrichHostnames(conns, resolve);

  for (size_t i = 0; i < conns.size(); i++) {
    EXPECT_EQ(conns[i].RemoteHost, cases[i].want) << cases[i].addr;
  }
  std::lock_guard lock(asked->mu);
  EXPECT_EQ(asked->addrs, (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4",
                                                    "192.0.2.6", "192.0.2.7"}));
}

TEST(LookupAddrTimeout, PassesTheResolversAnswerOn) {
  auto names = LookupAddrTimeout("192.0.2.1", 5s, [](const std::string&) -> Result<Names> {
    return Names{"x.example.", "y.example."};
  });
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (Names{"x.example.", "y.example."}));

  auto err = LookupAddrTimeout("192.0.2.1", 5s, [](const std::string& a) -> Result<Names> {
    return Fail("lookup " + a + ": Name or service not known");
  });
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(), "lookup 192.0.2.1: Name or service not known");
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
    auto r = LookupAddrTimeout("192.0.2.1", 50ms, blocked);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "dns timeout");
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
    std::vector<Conn> conns = {Remote("192.0.2.10")};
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

// A resolver that records its calls and the most lookups that ran at once,
// and holds every lookup until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int most = 0;
  std::vector<std::string> asked;
};

ReverseResolver Gated(std::shared_ptr<Gate> g) {
  return [g](const std::string& addr) -> Result<Names> {
    std::unique_lock lk(g->mu);
    g->asked.push_back(addr);
    g->running++;
    g->most = std::max(g->most, g->running);
    g->cv.notify_all();
    g->cv.wait(lk, [&] { return g->open; });
    g->running--;
    if (addr == "192.0.2.99") return std::unexpected(Error("no name"));
    return Names{"host-" + addr + ".example.org."};
  };
}

TEST(HostnameCache, LooksUpOnlyCandidateCapableAddressesOnceOnABoundedPool) {
  auto gate = std::make_shared<Gate>();
  auto finished = Context::NewSignal();
  {
    auto end = std::make_shared<EndSignal>(finished);
    ReverseResolver resolve = Gated(gate);
    ReverseResolver counted = [resolve, end](const std::string& a) { return resolve(a); };
    HostnameCache cache(counted, 2);

    std::vector<Conn> conns;
    for (int i = 0; i < 6; i++) conns.push_back(Remote("192.0.2." + std::to_string(10 + i)));
    conns.push_back(Remote("192.0.2.99"));
    conns.push_back(Remote("127.0.0.1"));
    conns.push_back(Remote("::1"));
    conns.push_back(Remote("::ffff:127.0.0.5"));
    Conn inbound = Remote("198.51.100.7");
    inbound.LocalListening = true;  // a peer of a server on this PC
    conns.push_back(inbound);
    conns.push_back(Remote("192.0.2.10"));  // the same address twice

    // While every lookup is held, the call returns after its wait with no
    // names, and no more than two lookups ever run at once.
    cache.Enrich(conns, 50ms);
    for (const Conn& c : conns) EXPECT_EQ(c.RemoteHost, "") << c.RemoteAddr;
    {
      std::unique_lock lk(gate->mu);
      gate->cv.wait_for(lk, 10s, [&] { return gate->running == 2; });
      EXPECT_EQ(gate->most, 2);
      gate->open = true;
      gate->cv.notify_all();
    }
    // The late answers serve a later call; nothing is asked twice, and
    // loopback and inbound peers are never asked at all.
    std::vector<Conn> again = conns;
    cache.Enrich(again, 10s);
    for (size_t i = 0; i < 6; i++) {
      EXPECT_EQ(again[i].RemoteHost, "host-" + again[i].RemoteAddr + ".example.org");
    }
    EXPECT_EQ(again[6].RemoteHost, "");  // no name for this one
    for (size_t i = 7; i < 11; i++) EXPECT_EQ(again[i].RemoteHost, "") << again[i].RemoteAddr;
    EXPECT_EQ(again[11].RemoteHost, "host-192.0.2.10.example.org");
    std::vector<Conn> third = conns;
    cache.Enrich(third, 10s);
    EXPECT_EQ(third[0].RemoteHost, "host-192.0.2.10.example.org");
    std::lock_guard lk(gate->mu);
    std::vector<std::string> asked = gate->asked;
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (Names{"192.0.2.10", "192.0.2.11", "192.0.2.12", "192.0.2.13", "192.0.2.14", "192.0.2.15",
                            "192.0.2.99"}));
    EXPECT_EQ(cache.Lookups(), 7u);
  }
  // The cache is gone; its pool threads drop their share of the state (and
  // with it the resolver) and end.
  EXPECT_TRUE(finished->WaitFor(30s));
}

TEST(HostnameCache, DestroyedWhileALookupHangs) {
  auto gate = std::make_shared<Gate>();
  auto finished = Context::NewSignal();
  {
    auto end = std::make_shared<EndSignal>(finished);
    ReverseResolver resolve = Gated(gate);
    HostnameCache cache([resolve, end](const std::string& a) { return resolve(a); }, 1);
    std::vector<Conn> conns = {Remote("192.0.2.10"), Remote("192.0.2.11")};
    cache.Enrich(conns, 10ms);
    std::unique_lock lk(gate->mu);
    gate->cv.wait_for(lk, 10s, [&] { return gate->running == 1; });
  }
  // The lookup thread still holds its lookup; the queued one is dropped.
  {
    std::lock_guard lk(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  }
  EXPECT_TRUE(finished->WaitFor(30s));
  std::lock_guard lk(gate->mu);
  EXPECT_EQ(gate->asked, Names{"192.0.2.10"});
}

}  // namespace
}  // namespace pv
