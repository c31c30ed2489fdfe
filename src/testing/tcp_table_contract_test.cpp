// One table of cases run over the system's TCP table and over the Scripted
// table. The hub, session and controller tests trust the Scripted table and
// the rows they hand it; these cases hold both to what the system shows for
// real sockets: which connections are listed, from which end, with which
// owner, byte counts and listening flag, and what the loopback filter drops.
//
// The Scripted variant is given the rows a test would write for the same
// sockets (RowsFor below); the system variant reads the kernel's table.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "discover/tcp_table.h"
#include "testing/scripted_table.h"
#include "testing/table_wait.h"

namespace pv {
namespace {

using namespace std::chrono_literals;

constexpr auto kWaitLimit = 5s;  // longest wait for the system table to show a change
constexpr auto kPollStep = 20ms;
constexpr uint64_t kPayloadBytes = 1000;  // sent by the client in the byte-count cases
// Linux counts acknowledged sequence space (tcpi_bytes_acked), in which the
// connecting end's SYN takes one byte; the accepting end's count starts at 0.
constexpr uint64_t kSynBytes = 1;

// A real loopback listener, and optionally one connection to it from this
// process, with what has happened to it so far.
class World {
 public:
  World() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0) {
      ADD_FAILURE() << "listen: " << std::strerror(errno);
    }
    listenPort_ = PortOf(listenFd_, ::getsockname);
  }
  ~World() {
    Close();
    ::close(listenFd_);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  void Connect() {
    clientFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(listenPort_);
    if (::connect(clientFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ADD_FAILURE() << "connect: " << std::strerror(errno);
      return;
    }
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWaitLimit).count())) == 1) {
      serverFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (serverFd_ < 0) ADD_FAILURE() << "accept: " << std::strerror(errno);
    clientPort_ = PortOf(clientFd_, ::getsockname);
  }

  // The client sends kPayloadBytes and the server reads them all.
  void SendPayload() {
    std::string data(kPayloadBytes, 'x');
    ASSERT_EQ(::send(clientFd_, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    size_t got = 0;
    char buf[4096];
    while (got < kPayloadBytes) {
      pollfd p{serverFd_, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWaitLimit).count())), 1);
      ssize_t n = ::recv(serverFd_, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      got += static_cast<size_t>(n);
    }
    sent_ = got;
  }

  void Close() {
    if (clientFd_ >= 0) ::close(clientFd_);
    if (serverFd_ >= 0) ::close(serverFd_);
    clientFd_ = serverFd_ = -1;
    closed_ = true;
  }

  uint16_t ListenPort() const { return listenPort_; }
  uint16_t ClientPort() const { return clientPort_; }
  bool Connected() const { return clientFd_ >= 0 && serverFd_ >= 0; }
  size_t Sent() const { return sent_; }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  static uint16_t PortOf(int fd, int (*name)(int, sockaddr*, socklen_t*)) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    name(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

  int listenFd_ = -1;
  int clientFd_ = -1;
  int serverFd_ = -1;
  uint16_t listenPort_ = 0;
  uint16_t clientPort_ = 0;
  size_t sent_ = 0;
  bool closed_ = false;
};

std::string OwnExeName() { return std::filesystem::read_symlink("/proc/self/exe").filename().string(); }

// The rows a test hands the Scripted table for the world's connection: one
// per end, each owned by this process, the server's end marked as the local
// port of a listener; the connecting end's bytes out count its SYN, as the
// system's table does.
std::vector<Conn> RowsFor(const World& w) {
  if (!w.Connected()) return {};
  Conn client;
  client.LocalAddr = "127.0.0.1";
  client.LocalPort = w.ClientPort();
  client.RemoteAddr = "127.0.0.1";
  client.RemotePort = w.ListenPort();
  client.State = "ESTABLISHED";
  client.PID = static_cast<uint32_t>(::getpid());
  client.Process = OwnExeName();
  client.BytesOut = kSynBytes + w.Sent();
  Conn server = client;
  server.LocalPort = w.ListenPort();
  server.RemotePort = w.ClientPort();
  server.BytesOut = 0;
  server.BytesIn = w.Sent();
  server.LocalListening = true;
  return {client, server};
}

// One variant of the table: a source, and a way to bring it up to date with
// the world (a no-op for the system's table, which sees the sockets).
struct Variant {
  const char* name;
  std::function<std::shared_ptr<TableSource>()> make;
  std::function<void(TableSource&, const World&)> sync;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

const Variant kVariants[] = {
    {"System", [] { return std::shared_ptr<TableSource>(TableSource::CreateSystem()); },
     [](TableSource&, const World&) {}},
    {"Scripted", [] { return std::make_shared<ScriptedTable>(); },
     [](TableSource& t, const World& w) { static_cast<ScriptedTable&>(t).Set(RowsFor(w)); }},
};

std::optional<Conn> Find(const std::vector<Conn>& table, uint16_t localPort, uint16_t remotePort) {
  for (const Conn& c : table) {
    if (c.LocalAddr == "127.0.0.1" && c.RemoteAddr == "127.0.0.1" && c.LocalPort == localPort &&
        c.RemotePort == remotePort) {
      return c;
    }
  }
  return std::nullopt;
}

class TcpTableContract : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override { table_ = GetParam().make(); }

  // Snapshots (filtered by `filter`) until pred holds, at most kWaitLimit:
  // the kernel updates byte counters and closes connections asynchronously.
  std::vector<Conn> WaitFor(const std::function<bool(const std::vector<Conn>&)>& pred,
                            TableFilter filter = TableFilter{}) {
    GetParam().sync(*table_, world_);
    return testing::WaitForTable([&] { return table_->SnapshotFiltered(filter); }, pred, kWaitLimit, kPollStep);
  }

  World world_;
  std::shared_ptr<TableSource> table_;
};

TEST_P(TcpTableContract, ListenerAloneIsNotListed) {
  auto table = WaitFor([](const std::vector<Conn>&) { return true; });
  for (const Conn& c : table) {
    EXPECT_FALSE(c.LocalPort == world_.ListenPort() && c.LocalAddr == "127.0.0.1") << c.Key();
  }
}

TEST_P(TcpTableContract, ConnectionIsListedFromBothEnds) {
  world_.Connect();
  auto table = WaitFor([&](const std::vector<Conn>& t) {
    return Find(t, world_.ClientPort(), world_.ListenPort()) && Find(t, world_.ListenPort(), world_.ClientPort());
  });
  auto client = Find(table, world_.ClientPort(), world_.ListenPort());
  auto server = Find(table, world_.ListenPort(), world_.ClientPort());
  ASSERT_TRUE(client);
  ASSERT_TRUE(server);
  const uint32_t self = static_cast<uint32_t>(::getpid());
  for (const Conn* c : {&*client, &*server}) {
    EXPECT_EQ(c->State, "ESTABLISHED") << c->Key();
    EXPECT_EQ(c->PID, self) << c->Key();
    EXPECT_EQ(c->Process, OwnExeName()) << c->Key();
    EXPECT_TRUE(c->RemoteHost.empty()) << c->Key();
    EXPECT_EQ(c->Score, 0) << c->Key();
    EXPECT_TRUE(c->Reasons.empty()) << c->Key();
  }
  EXPECT_FALSE(client->LocalListening);
  EXPECT_TRUE(server->LocalListening);
  EXPECT_EQ(client->Key(), "127.0.0.1:" + std::to_string(world_.ClientPort()) + "->127.0.0.1:" +
                               std::to_string(world_.ListenPort()) + "#" + std::to_string(self));
  EXPECT_EQ(client->RemoteEndpoint(), "127.0.0.1:" + std::to_string(world_.ListenPort()));
}

TEST_P(TcpTableContract, BytesSentAndReceivedAreCounted) {
  world_.Connect();
  auto ends = [&](const std::vector<Conn>& t) {
    return std::pair{Find(t, world_.ClientPort(), world_.ListenPort()), Find(t, world_.ListenPort(), world_.ClientPort())};
  };
  auto fresh = WaitFor([&](const std::vector<Conn>& t) {
    auto [c, s] = ends(t);
    return c && s && c->BytesOut == kSynBytes;
  });
  auto [clientBefore, serverBefore] = ends(fresh);
  ASSERT_TRUE(clientBefore);
  ASSERT_TRUE(serverBefore);
  // Acknowledged sequence space: the connecting end's SYN counts as one
  // byte, so an encoder's connection shows a count before any data.
  EXPECT_EQ(clientBefore->BytesOut, kSynBytes);
  EXPECT_EQ(serverBefore->BytesOut, 0u);
  EXPECT_EQ(serverBefore->BytesIn, 0u);

  world_.SendPayload();
  auto table = WaitFor([&](const std::vector<Conn>& t) {
    auto [c, s] = ends(t);
    return c && s && c->BytesOut == kSynBytes + kPayloadBytes && s->BytesIn == kPayloadBytes;
  });
  auto [client, server] = ends(table);
  ASSERT_TRUE(client);
  ASSERT_TRUE(server);
  // What the hub and scoring use is the growth between two readings.
  EXPECT_EQ(client->BytesOut - clientBefore->BytesOut, kPayloadBytes);
  EXPECT_EQ(server->BytesIn - serverBefore->BytesIn, kPayloadBytes);
  EXPECT_EQ(client->BytesIn, 0u);
  EXPECT_EQ(server->BytesOut, 0u);  // nothing was sent back
}

TEST_P(TcpTableContract, LoopbackFilterDropsLoopbackPeers) {
  world_.Connect();
  // Present without the filter...
  auto all = WaitFor([&](const std::vector<Conn>& t) { return Find(t, world_.ClientPort(), world_.ListenPort()).has_value(); });
  ASSERT_TRUE(Find(all, world_.ClientPort(), world_.ListenPort()));
  // ...and gone with it, from both ends, with no other loopback peer left.
  TableFilter noLoopback;
  noLoopback.LoopbackPeers = false;
  auto filtered = WaitFor([](const std::vector<Conn>&) { return true; }, noLoopback);
  EXPECT_FALSE(Find(filtered, world_.ClientPort(), world_.ListenPort()));
  EXPECT_FALSE(Find(filtered, world_.ListenPort(), world_.ClientPort()));
  for (const Conn& c : filtered) {
    EXPECT_FALSE(c.RemoteAddr.starts_with("127.") || c.RemoteAddr == "::1") << c.Key();
  }
}

TEST_P(TcpTableContract, ClosedConnectionIsNoLongerListed) {
  world_.Connect();
  const uint16_t clientPort = world_.ClientPort();
  auto before = WaitFor([&](const std::vector<Conn>& t) { return Find(t, clientPort, world_.ListenPort()).has_value(); });
  ASSERT_TRUE(Find(before, clientPort, world_.ListenPort()));
  world_.Close();
  auto after = WaitFor([&](const std::vector<Conn>& t) {
    return !Find(t, clientPort, world_.ListenPort()) && !Find(t, world_.ListenPort(), clientPort);
  });
  EXPECT_FALSE(Find(after, clientPort, world_.ListenPort()));
  EXPECT_FALSE(Find(after, world_.ListenPort(), clientPort));
}

INSTANTIATE_TEST_SUITE_P(Tables, TcpTableContract, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
