// A hub started with no targets attaches a real encoder-like connection to
// a server in a network namespace of the test's own on a later rescan, over
// IPv4 and over IPv6. Runs as root only (it creates the namespace and a veth
// pair); traffic stays between 198.18.N.1 and 198.18.N.2, or fd00:198:N::1
// and fd00:198:N::2, where 198.18.N.0/24 is the first test subnet that no
// interface of this machine uses (a host may sit in 198.18.0.0/15 itself).

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "hub/hub.h"
#include "report/verdict.h"
#include "testing/netns_linux.h"
#include "testing/event_recorder.h"

extern char** environ;

namespace pv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Canonical6;
using testing::FreeSubnets;
using testing::Sh;
using testing::ShOut;

class Namespace {
 public:
  explicit Namespace(int subnet)
      : subnet_(subnet), name_("pvhub" + std::to_string(getpid())), host_("vh" + std::to_string(getpid())),
        peer_("vn" + std::to_string(getpid())) {}
  bool Up() {
    std::string n = std::to_string(subnet_);
    return Sh("ip netns add " + name_) == 0 &&
           Sh("ip link add " + host_ + " type veth peer name " + peer_) == 0 &&
           Sh("ip link set " + peer_ + " netns " + name_) == 0 &&
           Sh("ip addr add 198.18." + n + ".1/24 dev " + host_) == 0 && Sh("ip link set " + host_ + " up") == 0 &&
           Sh("ip netns exec " + name_ + " ip addr add 198.18." + n + ".2/24 dev " + peer_) == 0 &&
           Sh("ip netns exec " + name_ + " ip link set " + peer_ + " up") == 0 &&
           Sh("ip netns exec " + name_ + " ip link set lo up") == 0 &&
           // No duplicate address detection: the addresses work at once.
           Sh("ip -6 addr add fd00:198:" + n + "::1/64 dev " + host_ + " nodad") == 0 &&
           Sh("ip netns exec " + name_ + " ip -6 addr add fd00:198:" + n + "::2/64 dev " + peer_ + " nodad") == 0;
  }
  ~Namespace() {
    Sh("ip link del " + host_ + " 2>/dev/null");
    Sh("ip netns del " + name_ + " 2>/dev/null");
  }
  const std::string& Name() const { return name_; }
  // What the machine's interfaces look like, for a failure message.
  static std::string Describe() { return ShOut("ip -o addr show 2>&1; ip route 2>&1"); }

 private:
  int subnet_;
  std::string name_, host_, peer_;
};

// Forks a child that enters the namespace and accepts on addr:8005 (IPv4
// or IPv6), holding every accepted connection open. Returns once the child
// listens; *why holds the child's exit status text when it could not.
pid_t StartServer(const std::string& ns, const std::string& addr, std::string* why) {
  std::string nsPath = "/run/netns/" + ns;  // built before the fork
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid != 0) {
    close(ready[1]);
    char c;
    bool ok = pid > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!ok && pid > 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      *why = "the server child exited with status " + std::to_string(WEXITSTATUS(status)) +
             " (3: no namespace, 4: bind or listen failed, 5: bad address)";
      return -1;
    }
    return pid;
  }
  close(ready[0]);
  int nsfd = open(nsPath.c_str(), O_RDONLY);
  if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) _exit(3);
  sockaddr_storage ss{};
  socklen_t len;
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, addr.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(8005);
    len = sizeof *a4;
  } else {
    if (inet_pton(AF_INET6, addr.c_str(), &a6->sin6_addr) != 1) _exit(5);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(8005);
    len = sizeof *a6;
  }
  int fd = socket(ss.ss_family, SOCK_STREAM, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 128) != 0) _exit(4);
  if (write(ready[1], "r", 1) != 1) _exit(6);
  close(ready[1]);
  for (;;) {
    int c = accept(fd, nullptr, nullptr);
    (void)c;  // kept open until the child is killed
  }
}

using Recorder = testing::EventRecorder;

TEST(HubNetns, RescanAttachesAKnownEncoderToTheHarbor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
  if (Sh("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs iproute2 (ip)";
  std::vector<int> free = FreeSubnets(1);
  ASSERT_FALSE(free.empty()) << "no free 198.18.N.0/24 test subnet on this machine\n" << Namespace::Describe();
  int subnet = free.front();
  std::string n = std::to_string(subnet);
  struct Case {
    const char* name;
    std::string server;    // the harbor's address in the namespace
    std::string key;       // the stream's key and endpoint as written
  };
  const std::vector<Case> cases = {
      {"IPv4", "198.18." + n + ".2", "198.18." + n + ".2:8005"},
      {"IPv6", Canonical6("fd00:198:" + n + "::2"), "[" + Canonical6("fd00:198:" + n + "::2") + "]:8005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Namespace ns(subnet);
    ASSERT_TRUE(ns.Up()) << "could not set up the test namespace\n" << Namespace::Describe();
    std::string why;
    pid_t server = StartServer(ns.Name(), c.server, &why);
    ASSERT_GT(server, 0) << why;

    fs::path dir = fs::temp_directory_path() / ("pv-hubns-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path butt = dir / "butt";
    fs::copy_file("/bin/bash", butt, fs::copy_options::overwrite_existing);

    Options o;
    o.Interval = 250ms;
    o.OutDir = (dir / "reports").string();
    HubDeps deps;
    deps.Enrich = [](std::vector<Conn>&) {};  // no reverse lookups leave the machine
    auto rec = std::make_shared<Recorder>();
    auto hub = Hub::Start(Context::Background(), o, {},
                          [rec](const std::string& k, const Event& e) { rec->Add(k, e); }, deps);

    // The encoder: a program named butt that keeps sending to the harbor.
    std::string script = "for i in $(seq 50); do exec 3<>/dev/tcp/" + c.server +
                         "/8005 && break; sleep 0.2; done;"
                         "for i in $(seq 600); do printf 'audio-frame-bytes' >&3 || exit 1; sleep 0.05 3>&-; done";
    std::string bpath = butt.string();
    char* argv[] = {bpath.data(), const_cast<char*>("-c"), script.data(), nullptr};
    pid_t encoder = 0;
    std::this_thread::sleep_for(2500ms);  // at least one rescan without it
    ASSERT_EQ(posix_spawn(&encoder, bpath.c_str(), nullptr, nullptr, argv, environ), 0);

    bool found = rec->WaitFor("discovered", c.key, 15s);
    std::this_thread::sleep_for(3s);
    hub->Stop();
    kill(encoder, SIGKILL);
    waitpid(encoder, nullptr, 0);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(found) << "the machine's interfaces and routes:\n" << Namespace::Describe();

    int discovered = 0;
    // Other encoders on this machine may be discovered too; the harbor's
    // stream must be announced exactly once.
    for (auto& [key, ev] : rec->All()) {
      if (ev.Kind != "discovered" || key != c.key) continue;
      discovered++;
      EXPECT_NE(ev.Message.find("tracking " + c.key + " (butt PID " + std::to_string(encoder) + ")"),
                std::string::npos)
          << ev.Message;
    }
    EXPECT_EQ(discovered, 1);
    bool listed = false;
    for (const StreamSnapshot& snap : hub->Snapshots()) {
      if (snap.Key != c.key) continue;
      listed = true;
      EXPECT_EQ(snap.Endpoint, c.key);
      EXPECT_EQ(snap.Process, "butt");
    }
    EXPECT_TRUE(listed);

    WrittenReport r = hub->WriteReport();
    ASSERT_TRUE(r.Ok()) << r.Err->Message();
    std::ifstream csv(r.HTMLPath.substr(0, r.HTMLPath.size() - 5) + ".csv");
    std::string header, row;
    std::getline(csv, header);
    int rows = 0, up = 0;
    while (std::getline(csv, row)) {
      rows++;
      up += row.find(",true,true,") != std::string::npos;
    }
    EXPECT_GT(rows, 2);
    EXPECT_GT(up, 0) << "no sample saw the connection up with a good probe";
    std::ifstream page(r.HTMLPath);
    std::string html((std::istreambuf_iterator<char>(page)), {});
    EXPECT_NE(html.find("butt"), std::string::npos);
    EXPECT_NE(html.find(c.key), std::string::npos);
    // Only this one stream (nothing else streams here): its verdict is the
    // report's.
    if (hub->StreamCount() == 1) {
      EXPECT_EQ(r.Verdict.Likely, kLikelyStable) << r.Verdict.Summary;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace pv
