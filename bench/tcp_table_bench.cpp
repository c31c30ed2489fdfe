// Cost of one TCP table snapshot, next to `ss -tinpH state established` on
// the same table (ss reads the same kernel dump and also walks every
// process's descriptors for the owners, which is the work our owner cache
// saves), and next to the bare kernel dump a snapshot is built from (the
// same sock_diag requests, IPv4 and IPv6, with tcp_info, messages only
// counted). A forked child holds N established loopback connections to a
// listener of this process, so the table holds 2N rows of ours.
//
// Prints, for each N: rows in the table, median of a warm snapshot, median
// of an ss run, their ratio, the median raw dump and the snapshot's ratio
// to it (the target: at most 2), and the cold (first) snapshot of a new
// reader.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "discover/tcp_table.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 15;  // timed runs per measurement; the median is shown

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "tcp_table_bench: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void RaiseFileLimit(rlim_t want) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) Die("getrlimit");
  if (rl.rlim_cur >= want) return;
  rl.rlim_cur = std::min(want, rl.rlim_max);
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) Die("setrlimit");
  if (rl.rlim_cur < want) {
    std::fprintf(stderr, "tcp_table_bench: descriptor limit %llu is below the %llu needed\n",
                 static_cast<unsigned long long>(rl.rlim_cur), static_cast<unsigned long long>(want));
    std::exit(1);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs `ss -tinpH state established` once with its output to /dev/null.
double TimeSs() {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("ss"), const_cast<char*>("-tinpH"), const_cast<char*>("state"),
                  const_cast<char*>("established"), nullptr};
  auto start = Clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, "ss", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    errno = rc;
    Die("spawn ss");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto took = Clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "tcp_table_bench: ss failed\n");
    std::exit(1);
  }
  return Millis(took);
}

// The bare sock_diag dump of the established and listening TCP sockets of
// one family with tcp_info: what any reader of the table must at least
// do. Returns the number of socket messages.
size_t RawDumpFamily(uint8_t family) {
  int sock = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (sock < 0) Die("netlink socket");
  struct {
    nlmsghdr hdr;
    inet_diag_req_v2 req;
  } request{};
  request.hdr.nlmsg_len = sizeof(request);
  request.hdr.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.hdr.nlmsg_seq = 1;
  request.req.sdiag_family = family;
  request.req.sdiag_protocol = IPPROTO_TCP;
  request.req.idiag_states = (1u << 1) | (1u << 10);  // established, listening
  request.req.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(sock, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    Die("netlink send");
  }
  static std::vector<char> buf(64 * 1024);
  size_t count = 0;
  for (;;) {
    ssize_t n = recv(sock, buf.data(), buf.size(), 0);
    if (n < 0) Die("netlink recv");
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        close(sock);
        return count;
      }
      count++;
    }
  }
}

double TimeRawDump(size_t* messages) {
  auto start = Clock::now();
  *messages = RawDumpFamily(AF_INET) + RawDumpFamily(AF_INET6);
  return Millis(Clock::now() - start);
}

double TimeSnapshot(pv::TableSource& table, size_t* rows) {
  auto start = Clock::now();
  auto snap = table.Snapshot();
  auto took = Clock::now() - start;
  if (!snap) {
    std::fprintf(stderr, "tcp_table_bench: snapshot: %s\n", snap.error().Message().c_str());
    std::exit(1);
  }
  *rows = snap->size();
  return Millis(took);
}

void Measure(int n) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  if (listen(listener, 4096) != 0) Die("listen");
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  // The child connects n times, reports, and holds on until its pipe closes.
  int ready[2], hold[2];
  if (pipe(ready) != 0 || pipe(hold) != 0) Die("pipe");
  pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    close(ready[0]);
    close(hold[1]);
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
      fds.push_back(fd);
    }
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(3);
    (void)!read(hold[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);

  std::vector<int> accepted;
  for (int i = 0; i < n; ++i) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) Die("accept");
    accepted.push_back(fd);
  }
  char c;
  if (read(ready[0], &c, 1) != 1) {
    std::fprintf(stderr, "tcp_table_bench: the child could not open %d connections\n", n);
    std::exit(1);
  }

  auto table = pv::TableSource::CreateSystem();
  size_t rows = 0;
  double cold = TimeSnapshot(*table, &rows);  // fills the owner map
  std::vector<double> snaps, sss, raws;
  size_t messages = 0;
  for (int i = 0; i < kRuns; ++i) {
    snaps.push_back(TimeSnapshot(*table, &rows));
    sss.push_back(TimeSs());
    raws.push_back(TimeRawDump(&messages));
  }
  // The rows of the child's ends must carry its PID: the owner lookup is
  // part of what is measured.
  auto check = table->Snapshot();
  int owned = 0;
  if (check) {
    for (const pv::Conn& conn : *check) {
      if (conn.PID == static_cast<uint32_t>(child) && conn.RemotePort == ntohs(addr.sin_port)) ++owned;
    }
  }
  if (owned != n) {
    std::fprintf(stderr, "tcp_table_bench: %d of the child's %d connections carry its PID\n", owned, n);
    std::exit(1);
  }
  double snap = Median(snaps);
  double ss = Median(sss);
  double raw = Median(raws);
  std::printf(
      "N=%-5d rows=%-5zu snapshot(warm)=%8.3f ms  ss=%8.3f ms  ratio=%.3f  raw-dump=%8.3f ms (%zu msgs)  "
      "snapshot/raw=%.2f  snapshot(cold)=%8.3f ms\n",
      n, rows, snap, ss, snap / ss, raw, messages, snap / raw, cold);
  std::fflush(stdout);

  close(hold[1]);
  waitpid(child, nullptr, 0);
  for (int fd : accepted) close(fd);
  close(ready[0]);
  close(listener);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {200, 2000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  }
  int largest = *std::max_element(sizes.begin(), sizes.end());
  RaiseFileLimit(static_cast<rlim_t>(largest) + 256);
  for (int n : sizes) Measure(n);
  return 0;
}
