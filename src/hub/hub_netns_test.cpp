// A hub started with no targets attaches a real encoder-like connection to
// a server in a network namespace of the test's own on a later rescan. Runs
// as root only (it creates the namespace and a veth pair); traffic stays
// between 198.18.0.1 and 198.18.0.2.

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
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "hub/hub.h"

extern char** environ;

namespace pv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

class Namespace {
 public:
  Namespace() : name_("pvhub" + std::to_string(getpid())), host_("vh" + std::to_string(getpid())),
                peer_("vn" + std::to_string(getpid())) {}
  bool Up() {
    return sh("ip netns add " + name_) == 0 &&
           sh("ip link add " + host_ + " type veth peer name " + peer_) == 0 &&
           sh("ip link set " + peer_ + " netns " + name_) == 0 &&
           sh("ip addr add 198.18.0.1/24 dev " + host_) == 0 && sh("ip link set " + host_ + " up") == 0 &&
           sh("ip netns exec " + name_ + " ip addr add 198.18.0.2/24 dev " + peer_) == 0 &&
           sh("ip netns exec " + name_ + " ip link set " + peer_ + " up") == 0 &&
           sh("ip netns exec " + name_ + " ip link set lo up") == 0;
  }
  ~Namespace() {
    sh("ip link del " + host_ + " 2>/dev/null");
    sh("ip netns del " + name_ + " 2>/dev/null");
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_, host_, peer_;
};

// Forks a child that enters the namespace and accepts on 198.18.0.2:8005,
// holding every accepted connection open.
pid_t startServer(const std::string& ns) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int nsfd = open(("/run/netns/" + ns).c_str(), O_RDONLY);
  if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) _exit(3);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8005);
  inet_pton(AF_INET, "198.18.0.2", &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0) _exit(4);
  for (;;) {
    int c = accept(fd, nullptr, nullptr);
    (void)c;  // kept open until the child is killed
  }
}

class Recorder {
 public:
  void Add(const std::string& key, const Event& ev) {
    std::lock_guard lk(mu_);
    got_.emplace_back(key, ev);
    cv_.notify_all();
  }
  bool WaitFor(const std::string& kind, const std::string& key, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      for (auto& [k, e] : got_)
        if (e.Kind == kind && k == key) return true;
      return false;
    });
  }
  std::vector<std::pair<std::string, Event>> All() {
    std::lock_guard lk(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Event>> got_;
};

TEST(HubNetns, RescanAttachesAKnownEncoderToTheHarbor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
  if (sh("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs iproute2 (ip)";
  Namespace ns;
  ASSERT_TRUE(ns.Up()) << "could not set up the test namespace";
  pid_t server = startServer(ns.name());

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
  auto hub = Hub::Start(Context::Background(), o, {}, [rec](const std::string& k, const Event& e) { rec->Add(k, e); },
                        deps);

  // The encoder: a program named butt that keeps sending to the harbor.
  std::string script =
      "for i in $(seq 50); do exec 3<>/dev/tcp/198.18.0.2/8005 && break; sleep 0.2; done;"
      "for i in $(seq 600); do printf 'audio-frame-bytes' >&3 || exit 1; sleep 0.05 3>&-; done";
  std::string bpath = butt.string();
  char* argv[] = {bpath.data(), const_cast<char*>("-c"), script.data(), nullptr};
  pid_t encoder = 0;
  std::this_thread::sleep_for(2500ms);  // at least one rescan without it
  ASSERT_EQ(posix_spawn(&encoder, bpath.c_str(), nullptr, nullptr, argv, environ), 0);

  bool found = rec->WaitFor("discovered", "198.18.0.2:8005", 15s);
  std::this_thread::sleep_for(3s);
  hub->Stop();
  kill(encoder, SIGKILL);
  waitpid(encoder, nullptr, 0);
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  ASSERT_TRUE(found);

  int discovered = 0;
  // Other encoders on this machine may be discovered too; the harbor's
  // stream must be announced exactly once.
  for (auto& [key, ev] : rec->All()) {
    if (ev.Kind != "discovered" || key != "198.18.0.2:8005") continue;
    discovered++;
    EXPECT_NE(ev.Message.find("(butt PID " + std::to_string(encoder) + ")"), std::string::npos) << ev.Message;
  }
  EXPECT_EQ(discovered, 1);

  WrittenReport r = hub->WriteReport();
  ASSERT_TRUE(r.ok()) << r.Err->message();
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
  EXPECT_NE(html.find("198.18.0.2:8005"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pv
