// The system TCP table against real loopback connections: one held by a
// child process whose executable is named "butt", others held by this test
// process itself.

#include "discover/tcp_table.h"
#include "testing/loopback_listener_linux.h"
#include "testing/table_wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWaitLimit = 5s;  // longest wait for the table to show a change
constexpr auto kPollStep = 20ms;

using Listener = pv::testing::LoopbackListener;

int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ADD_FAILURE() << "connect: " << std::strerror(errno);
  }
  return fd;
}

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

uint16_t PeerPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// The row from localPort to remotePort on loopback, if the table holds it.
std::optional<Conn> FindRow(const std::vector<Conn>& table, uint16_t localPort, uint16_t remotePort) {
  for (const Conn& c : table) {
    if (c.LocalAddr == "127.0.0.1" && c.RemoteAddr == "127.0.0.1" && c.LocalPort == localPort &&
        c.RemotePort == remotePort) {
      return c;
    }
  }
  return std::nullopt;
}

// Snapshots src until pred holds for a successful snapshot, at most
// kWaitLimit; the last snapshot when it never does.
std::vector<Conn> WaitFor(TableSource& src, const std::function<bool(const std::vector<Conn>&)>& pred) {
  return testing::WaitForTable([&] { return src.Snapshot(); }, pred, kWaitLimit, kPollStep);
}

std::string OwnExeName() { return fs::read_symlink("/proc/self/exe").filename().string(); }

void ExpectOnlyEstablishedWithRemote(const std::vector<Conn>& table) {
  for (const Conn& c : table) {
    EXPECT_EQ(c.State, "ESTABLISHED") << c.Key();
    EXPECT_NE(c.RemoteAddr, "0.0.0.0") << c.Key();
    EXPECT_NE(c.RemotePort, 0) << c.Key();
    EXPECT_EQ(c.Score, 0);
    EXPECT_TRUE(c.RemoteHost.empty());
  }
}

// What the child does after sending "hello": by default it forwards each
// line of its standard input to the connection.
constexpr const char* kForwardLines = "while IFS= read -r l; do printf '%s' \"$l\" >&3; done; sleep 30";

// A copy of bash named "butt" that connects to a loopback port on fd 3,
// sends "hello", then runs `then`.
class ButtChild {
 public:
  explicit ButtChild(uint16_t port, const std::string& then = kForwardLines) {
    dir_ = fs::temp_directory_path() / ("pv-table-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::path exe = dir_ / "butt";
    fs::copy_file("/bin/bash", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                         "; printf hello >&3; " + then;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[0], 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());  // files it writes land in dir()
    std::string exeText = exe.string();
    char* argv[] = {exeText.data(), const_cast<char*>("-c"), script.data(), nullptr};
    int rc = posix_spawn(&pid_, exeText.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[0]);
    stdin_ = p[1];
    if (rc != 0) {
      ADD_FAILURE() << "spawn: " << std::strerror(rc);
      pid_ = 0;
    }
  }
  ~ButtChild() {
    Kill();
    if (stdin_ >= 0) ::close(stdin_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  pid_t Pid() const { return pid_; }
  const fs::path& Dir() const { return dir_; }
  void SendLine(const std::string& text) {
    std::string line = text + "\n";
    ASSERT_EQ(::write(stdin_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  int stdin_ = -1;
};

TEST(TcpTableTest, ChildConnectionWithOwnerBytesAndRemoval) {
  Listener listener;
  ButtChild child(listener.Port());
  ASSERT_GT(child.Pid(), 0);
  int server = listener.Accept(kWaitLimit);
  ASSERT_GE(server, 0) << "the child never connected";
  const uint16_t childPort = PeerPort(server);
  const auto pid = static_cast<uint32_t>(child.Pid());

  auto table = WaitFor(*TableSource::System(), [&](const std::vector<Conn>& t) {
    auto row = FindRow(t, childPort, listener.Port());
    auto serverEnd = FindRow(t, listener.Port(), childPort);
    return row && row->PID == pid && row->BytesOut >= 6 && serverEnd && serverEnd->BytesIn >= 5;
  });
  auto row = FindRow(table, childPort, listener.Port());
  ASSERT_TRUE(row) << "no row for the child's connection";
  EXPECT_EQ(row->PID, pid);
  EXPECT_EQ(row->Process, "butt");
  EXPECT_EQ(row->State, "ESTABLISHED");
  // "hello", acknowledged by the listener's kernel; the kernel's count also
  // takes in the SYN's one sequence number.
  EXPECT_EQ(row->BytesOut, 6u);
  const uint64_t outBefore = row->BytesOut;
  EXPECT_EQ(row->Key(), "127.0.0.1:" + std::to_string(childPort) + "->127.0.0.1:" +
                            std::to_string(listener.Port()) + "#" + std::to_string(pid));

  // The accepted end belongs to this test process and has received "hello".
  auto serverRow = FindRow(table, listener.Port(), childPort);
  ASSERT_TRUE(serverRow);
  EXPECT_EQ(serverRow->PID, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(serverRow->Process, OwnExeName());
  EXPECT_EQ(serverRow->BytesIn, 5u);
  ExpectOnlyEstablishedWithRemote(table);

  // More data out of the child, and some into it.
  child.SendLine("0123456789");
  ASSERT_EQ(::write(server, "xyz", 3), 3);
  table = WaitFor(*TableSource::System(), [&](const std::vector<Conn>& t) {
    auto r = FindRow(t, childPort, listener.Port());
    return r && r->BytesOut >= outBefore + 10 && r->BytesIn >= 3;
  });
  row = FindRow(table, childPort, listener.Port());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->BytesOut, outBefore + 10);
  EXPECT_EQ(row->BytesIn, 3u);
  EXPECT_EQ(row->PID, pid);

  // Once the child is gone, its end of the connection leaves the table, and
  // so does ours (it is closing, no longer established).
  child.Kill();
  table = WaitFor(*TableSource::System(), [&](const std::vector<Conn>& t) {
    return !FindRow(t, childPort, listener.Port()) && !FindRow(t, listener.Port(), childPort);
  });
  EXPECT_FALSE(FindRow(table, childPort, listener.Port()));
  EXPECT_FALSE(FindRow(table, listener.Port(), childPort));
  ::close(server);
}

// The text of a small file once it is complete (ends in a newline), waiting
// at most kWaitLimit; empty when it never is.
std::string ReadLineFile(const fs::path& path) {
  auto end = std::chrono::steady_clock::now() + kWaitLimit;
  do {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(kPollStep);
  } while (std::chrono::steady_clock::now() < end);
  return "";
}

// Waits until pred(pid's /proc files) holds, at most kWaitLimit.
bool WaitProc(const std::function<bool()>& pred) {
  auto end = std::chrono::steady_clock::now() + kWaitLimit;
  do {
    if (pred()) return true;
    std::this_thread::sleep_for(kPollStep);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

TEST(TcpTableTest, InheritedSocketFollowsItsNewOwner) {
  // "butt" starts a background sleep, which inherits the connection, and
  // exits; left unreaped it stays a zombie that holds no files. The table
  // must name the sleep as the owner, not the exited process.
  Listener listener;
  ButtChild child(listener.Port(), "read -r l; sleep 30 & echo $! > sleep.pid; exit 0");
  ASSERT_GT(child.Pid(), 0);
  int server = listener.Accept(kWaitLimit);
  ASSERT_GE(server, 0) << "the child never connected";
  const uint16_t childPort = PeerPort(server);
  const auto first = static_cast<uint32_t>(child.Pid());
  auto table = WaitFor(*TableSource::System(), [&](const std::vector<Conn>& t) {
    auto r = FindRow(t, childPort, listener.Port());
    return r && r->PID == first;
  });
  auto row = FindRow(table, childPort, listener.Port());
  ASSERT_TRUE(row);
  ASSERT_EQ(row->PID, first);

  child.SendLine("go");
  std::string pidText = ReadLineFile(child.Dir() / "sleep.pid");
  ASSERT_FALSE(pidText.empty()) << "no PID of the background sleep";
  const auto sleeper = static_cast<uint32_t>(std::stoul(pidText));
  const fs::path sleeperExe = "/proc/" + std::to_string(sleeper) + "/exe";
  const fs::path firstStat = "/proc/" + std::to_string(first) + "/stat";
  ASSERT_TRUE(WaitProc([&] {
    std::error_code ec;
    if (fs::read_symlink(sleeperExe, ec).filename() != "sleep") return false;
    std::ifstream in(firstStat);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return stat.find(") Z ") != std::string::npos;
  })) << "the sleep never started or butt never exited";

  // One snapshot: the recorded owner is a zombie now.
  auto snap = TableSource::System()->Snapshot();
  ASSERT_TRUE(snap) << snap.error().Message();
  row = FindRow(*snap, childPort, listener.Port());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->PID, sleeper);
  EXPECT_EQ(row->Process, "sleep");
  ::kill(static_cast<pid_t>(sleeper), SIGKILL);  // started by our child
  ::close(server);
}

TEST(TcpTableTest, NotYetAcceptedEndHasNoOwner) {
  // Until accept() the server's end has no file and no owner: PID 0 and an
  // empty name. The listening socket itself never appears.
  Listener listener;
  int client = ConnectLoopback(listener.Port());
  const uint16_t clientPort = LocalPort(client);
  auto table = WaitFor(*TableSource::System(), [&](const std::vector<Conn>& t) {
    return FindRow(t, listener.Port(), clientPort).has_value();
  });
  auto pending = FindRow(table, listener.Port(), clientPort);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->PID, 0u);
  EXPECT_EQ(pending->Process, "");
  auto ours = FindRow(table, clientPort, listener.Port());
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->PID, static_cast<uint32_t>(::getpid()));
  for (const Conn& c : table) {
    EXPECT_FALSE(c.LocalPort == listener.Port() && c.RemotePort == 0) << "listening socket in the table";
  }
  ExpectOnlyEstablishedWithRemote(table);
  ::close(client);
}

TEST(TcpTableTest, ClosedConnectionInTimeWaitIsNotListed) {
  Listener listener;
  int client = ConnectLoopback(listener.Port());
  int server = listener.Accept(kWaitLimit);
  ASSERT_GE(server, 0);
  const uint16_t clientPort = LocalPort(client);
  auto table = WaitFor(*TableSource::System(),
                       [&](const std::vector<Conn>& t) { return FindRow(t, clientPort, listener.Port()).has_value(); });
  ASSERT_TRUE(FindRow(table, clientPort, listener.Port()));

  // The client closes first, so its end goes to TIME_WAIT for a minute.
  ::close(client);
  ::close(server);
  table = WaitFor(*TableSource::System(), [&](const std::vector<Conn>& t) {
    return !FindRow(t, clientPort, listener.Port()) && !FindRow(t, listener.Port(), clientPort);
  });
  EXPECT_FALSE(FindRow(table, clientPort, listener.Port()));
  EXPECT_FALSE(FindRow(table, listener.Port(), clientPort));
}

TEST(TcpTableTest, SocketOnReusedDescriptorNumberIsFound) {
  // A fresh reader learns this process's descriptors, then a new connection
  // takes over the descriptor number of an old one: the owner must still be
  // found, though the number was known before.
  auto table = TableSource::CreateSystem();
  Listener listener;
  int first = ConnectLoopback(listener.Port());
  const uint16_t firstPort = LocalPort(first);
  const auto self = static_cast<uint32_t>(::getpid());
  auto snap = WaitFor(*table, [&](const std::vector<Conn>& t) {
    auto r = FindRow(t, firstPort, listener.Port());
    return r && r->PID == self;
  });
  auto r = FindRow(snap, firstPort, listener.Port());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->PID, self);

  int second = ConnectLoopback(listener.Port());
  const uint16_t secondPort = LocalPort(second);
  ASSERT_EQ(::dup3(second, first, O_CLOEXEC), first);  // closes the first connection
  ::close(second);

  auto next = table->Snapshot();
  ASSERT_TRUE(next) << next.error().Message();
  r = FindRow(*next, secondPort, listener.Port());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->PID, self);
  EXPECT_EQ(r->Process, OwnExeName());
  ::close(first);
}

TEST(TcpTableTest, ManyThreadsSnapshotAtOnce) {
  // Threads snapshot the shared table while another opens and closes
  // connections, so that refreshes of the owner map run among the lookups.
  Listener listener;
  int held = ConnectLoopback(listener.Port());
  const uint16_t heldPort = LocalPort(held);
  const auto self = static_cast<uint32_t>(::getpid());
  constexpr int kThreads = 6;
  constexpr int kSnapshotsEach = 15;
  constexpr int kChurn = 30;

  std::atomic<int> failures{0}, missing{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kSnapshotsEach; ++j) {
        auto snap = TableSource::System()->Snapshot();
        if (!snap) {
          ++failures;
          continue;
        }
        auto row = FindRow(*snap, heldPort, listener.Port());
        if (!row || row->PID != self) ++missing;
      }
    });
  }
  threads.emplace_back([&] {
    for (int j = 0; j < kChurn; ++j) ::close(ConnectLoopback(listener.Port()));
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  ::close(held);
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// A numeric address and port as a socket address.
sockaddr_storage SockAddr(const char* addr, uint16_t port, socklen_t* len) {
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, addr, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    *len = sizeof *v4;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, addr, &v6->sin6_addr), 1) << addr;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    *len = sizeof *v6;
  }
  return ss;
}

uint16_t PortOf(const sockaddr_storage& ss) {
  return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(ss).sin_port
                                       : reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
}

TEST(TcpTableTest, IPv6AndIPv4MappedConnectionsAreListed) {
  struct Case {
    const char* name;
    const char* listenAddr;  // an IPv6 listener; "::" takes IPv4 too (mapped)
    const char* dialAddr;
    std::string shown;       // both ends' addresses as the table shows them
    std::string endpoint;    // the client row's RemoteEndpoint
  };
  const std::vector<Case> cases = {
      {"IPv6 loopback", "::1", "::1", "::1", "[::1]:"},
      {"IPv4 to a dual-stack listener", "::", "127.0.0.1", "127.0.0.1", "127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lfd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lfd, 0);
    int off = 0;
    ::setsockopt(lfd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    socklen_t len = 0;
    sockaddr_storage la = SockAddr(c.listenAddr, 0, &len);
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&la), len) != 0 || ::listen(lfd, 8) != 0) {
      ::close(lfd);
      GTEST_SKIP() << "no IPv6 loopback here: " << std::strerror(errno);
    }
    len = sizeof la;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&la), &len);
    const uint16_t port = PortOf(la);

    socklen_t dlen = 0;
    sockaddr_storage da = SockAddr(c.dialAddr, port, &dlen);
    int cfd = ::socket(da.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(cfd, reinterpret_cast<sockaddr*>(&da), dlen), 0) << std::strerror(errno);
    int sfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(sfd, 0);
    sockaddr_storage ca{};
    socklen_t clen = sizeof ca;
    ::getsockname(cfd, reinterpret_cast<sockaddr*>(&ca), &clen);
    const uint16_t clientPort = PortOf(ca);

    auto find = [&](const std::vector<Conn>& t, uint16_t lp, uint16_t rp) -> std::optional<Conn> {
      for (const Conn& r : t) {
        if (r.LocalAddr == c.shown && r.RemoteAddr == c.shown && r.LocalPort == lp && r.RemotePort == rp) return r;
      }
      return std::nullopt;
    };
    auto table = WaitFor(*TableSource::System(), [&](const std::vector<Conn>& t) {
      return find(t, clientPort, port) && find(t, port, clientPort);
    });
    auto client = find(table, clientPort, port);
    auto server = find(table, port, clientPort);
    ASSERT_TRUE(client) << "no row for the client end";
    ASSERT_TRUE(server) << "no row for the accepted end";
    EXPECT_EQ(client->RemoteEndpoint(), c.endpoint + std::to_string(port));
    EXPECT_EQ(client->PID, static_cast<uint32_t>(::getpid()));
    // The accepted end is the peer of a local server; the client end is not.
    EXPECT_TRUE(server->LocalListening);
    EXPECT_FALSE(client->LocalListening);
    // Left out by the kernel when loopback peers are not wanted: neither
    // end, in either family, nor any other loopback connection.
    TableFilter noLoopback;
    noLoopback.LoopbackPeers = false;
    auto filtered = TableSource::System()->SnapshotFiltered(noLoopback);
    ASSERT_TRUE(filtered) << filtered.error().Message();
    EXPECT_FALSE(find(*filtered, clientPort, port));
    EXPECT_FALSE(find(*filtered, port, clientPort));
    for (const Conn& r : *filtered) {
      EXPECT_NE(r.RemoteAddr.rfind("127.", 0), 0u) << r.Key();
      EXPECT_NE(r.RemoteAddr, "::1") << r.Key();
    }
    ::close(cfd);
    ::close(sfd);
    ::close(lfd);
  }
}

}  // namespace
}  // namespace pv
