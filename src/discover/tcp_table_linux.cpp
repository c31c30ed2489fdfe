// The Linux TCP table: one sock_diag netlink dump per address family (IPv4,
// then IPv6) of the established and listening TCP sockets per snapshot, with
// tcp_info for the byte counters, and the owning process found through the
// socket's inode in /proc/<pid>/fd. An IPv4-mapped IPv6 address (a dual-stack
// socket talking IPv4) is shown as the IPv4 address it stands for. Listening
// sockets only mark the established ones that are peers of a local server.
//
// Walking every process's fd table is by far the dearest part (it is what
// makes `ss -p` slow), and a snapshot is taken every tick by every monitored
// stream. So the inode → PID map lives in the instance and is refreshed only
// when a snapshot holds a socket it does not know, and a refresh re-reads
// only what may have changed.

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd_linux.h"
#include "discover/tcp_table.h"

namespace pv {
namespace {

// A socket that no readable process holds (a kernel socket, or one of a
// process we may not inspect) would otherwise force a rescan on every
// snapshot. After a refresh fails to place it, it is left unowned for this
// long before another refresh may look for it again.
constexpr auto kUnownedRetry = std::chrono::seconds(30);

// One recv of a dump returns at most about 32 KiB; a larger buffer lets us
// detect a truncated datagram instead of misparsing it.
constexpr size_t kRecvBufferBytes = 64 * 1024;

// The kernel's number for the established state (include/net/tcp_states.h);
// the uapi headers do not export it and glibc's netinet/tcp.h clashes with
// linux/tcp.h, which has the tcp_info we need.
constexpr uint8_t kTcpEstablished = 1;
constexpr uint8_t kTcpListen = 10;

std::string ErrnoText(int err) { return std::strerror(err); }

Error OsError(const char* step, int err) { return Error::Wrap(std::string(step) + ": ", Error(ErrnoText(err))); }

// Dotted text of an IPv4 address in network order, written by hand: a
// snapshot formats two addresses for each of thousands of rows, and the
// result always fits a std::string's inline buffer.
std::string IPv4Text(uint32_t networkOrder) {
  unsigned char b[4];
  std::memcpy(b, &networkOrder, 4);
  char text[16];
  char* p = text;
  for (int i = 0; i < 4; ++i) {
    unsigned v = b[i];
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    if (i < 3) *p++ = '.';
  }
  return std::string(text, static_cast<size_t>(p - text));
}

constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// An address of a sock_diag message as text: dotted IPv4 for AF_INET and
// for an IPv4-mapped IPv6 address, else the IPv6 text form. Empty for the
// unspecified address (no real peer).
std::string AddrText(uint8_t family, const uint32_t (&words)[4]) {
  if (family == AF_INET) return words[0] == 0 ? std::string() : IPv4Text(words[0]);
  unsigned char b[16];
  std::memcpy(b, words, sizeof b);
  if (std::memcmp(b, kMapped, sizeof kMapped) == 0) return IPv4Text(words[3]);
  static constexpr unsigned char kZero[16] = {};
  if (std::memcmp(b, kZero, sizeof kZero) == 0) return {};
  char text[INET6_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET6, b, text, sizeof text)) return {};
  return text;
}

// True when AddrText gives a non-empty text for the address, without
// formatting it.
bool HasAddr(uint8_t family, const uint32_t (&words)[4]) {
  if (family == AF_INET) return words[0] != 0;
  return (words[0] | words[1] | words[2] | words[3]) != 0;
}

// One established socket of the dump, as the kernel gave it: plain data, so
// that the dump's vector grows by plain copies and only the rows that are
// kept are turned into a Conn, once, in place.
struct DiagRow {
  uint8_t family = 0;
  bool localListening = false;
  uint16_t localPort = 0;
  uint16_t remotePort = 0;
  uint32_t local[4] = {};
  uint32_t remote[4] = {};
  uint64_t inode = 0;
  uint64_t bytesOut = 0;
  uint64_t bytesIn = 0;
};

// What one snapshot's dumps found.
struct DumpResult {
  std::vector<DiagRow> rows;     // established sockets
  std::bitset<65536> listening;  // local ports with a listening socket
};

// Reads the u64 at `offset` of a tcp_info attribute, or 0 when the kernel
// sent a shorter struct that ends before that field.
uint64_t TcpInfoField(const unsigned char* data, size_t len, size_t offset) {
  if (len < offset + sizeof(uint64_t)) return 0;
  uint64_t v;
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}

// Turns one inet_diag message into a row; false when it is to be skipped.
// A listening socket marks its port in *listening instead.
bool ParseDiagMessage(const nlmsghdr* h, DiagRow* out, std::bitset<65536>* listening) {
  if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return false;
  const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  if (msg->idiag_family != AF_INET && msg->idiag_family != AF_INET6) return false;
  if (msg->idiag_state == kTcpListen) {
    listening->set(ntohs(msg->id.idiag_sport));
    return false;
  }
  if (msg->idiag_state != kTcpEstablished) return false;
  if (!HasAddr(msg->idiag_family, msg->id.idiag_dst)) return false;  // no real remote address

  out->family = msg->idiag_family;
  std::memcpy(out->local, msg->id.idiag_src, sizeof out->local);
  std::memcpy(out->remote, msg->id.idiag_dst, sizeof out->remote);
  out->localPort = ntohs(msg->id.idiag_sport);
  out->remotePort = ntohs(msg->id.idiag_dport);
  out->inode = msg->idiag_inode;

  // Attributes follow the message; only tcp_info is of interest.
  int rest = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
  auto* attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(msg) + NLMSG_ALIGN(sizeof(*msg)));
  for (; RTA_OK(attr, rest); attr = RTA_NEXT(attr, rest)) {
    if (attr->rta_type != INET_DIAG_INFO) continue;
    // bytes_acked counts acknowledged sequence space, so it includes the SYN
    // (one more than the data); what matters to its users is its growth.
    const auto* data = static_cast<const unsigned char*>(RTA_DATA(attr));
    size_t len = RTA_PAYLOAD(attr);
    out->bytesOut = TcpInfoField(data, len, offsetof(tcp_info, tcpi_bytes_acked));
    out->bytesIn = TcpInfoField(data, len, offsetof(tcp_info, tcpi_bytes_received));
  }
  return true;
}

// inet_diag bytecode that rejects sockets whose remote end is loopback:
// 127.0.0.0/8 (which also matches IPv4-mapped IPv6 addresses) and ::1. A
// condition's `yes` jumps to a JMP whose `no` leaves the program (reject);
// its `no` goes on to the next condition; running off the end accepts. The
// kernel's audit follows the `yes` chain, hence the JMP after each test.
std::vector<unsigned char> NotLoopbackBytecode() {
  std::vector<unsigned char> bc;
  auto op = [&](uint8_t code, uint8_t yes, uint16_t no) {
    inet_diag_bc_op o{code, yes, no};
    const auto* p = reinterpret_cast<const unsigned char*>(&o);
    bc.insert(bc.end(), p, p + sizeof o);
  };
  auto cond = [&](uint8_t family, uint8_t prefix, const void* addr, size_t addrLen) {
    inet_diag_hostcond hc{};
    hc.family = family;
    hc.prefix_len = prefix;
    hc.port = -1;
    const auto* p = reinterpret_cast<const unsigned char*>(&hc);
    bc.insert(bc.end(), p, p + sizeof hc);
    const auto* a = static_cast<const unsigned char*>(addr);
    bc.insert(bc.end(), a, a + addrLen);
  };
  constexpr uint16_t kOp = sizeof(inet_diag_bc_op);
  constexpr uint16_t kCond4 = kOp + sizeof(inet_diag_hostcond) + 4;
  constexpr uint16_t kCond6 = kOp + sizeof(inet_diag_hostcond) + 16;
  constexpr uint16_t kTotal = kCond4 + kOp + kCond6 + kOp;
  const unsigned char v4[4] = {127, 0, 0, 0};
  unsigned char v6[16] = {};
  v6[15] = 1;
  // [0] dst in 127/8?  yes: [kCond4] (reject)  no: [kCond4 + kOp]
  op(INET_DIAG_BC_D_COND, kCond4, kCond4 + kOp);
  cond(AF_INET, 8, v4, sizeof v4);
  // [kCond4] JMP: no leaves the program (reject); yes is the audit's path on.
  op(INET_DIAG_BC_JMP, kOp, static_cast<uint16_t>(kTotal - kCond4 + 4));
  // [kCond4 + kOp] dst == ::1?  yes: the last JMP (reject)  no: the end (accept)
  op(INET_DIAG_BC_D_COND, kCond6, kCond6 + kOp);
  cond(AF_INET6, 128, v6, sizeof v6);
  // [kTotal - kOp] JMP: no leaves the program (reject).
  op(INET_DIAG_BC_JMP, kOp, 2 * kOp);
  return bc;
}

// One sock_diag dump of the established and listening TCP sockets of one
// address family, in kernel order, appended to *out. With skipLoopback the
// kernel leaves out sockets whose remote end is loopback.
Result<void> DumpFamily(uint8_t family, bool skipLoopback, DumpResult* out) {
  UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (sock.Get() < 0) return Fail(OsError("netlink socket", errno));

  constexpr uint32_t kSeq = 1;
  struct {
    nlmsghdr hdr;
    inet_diag_req_v2 req;
  } head{};
  head.hdr.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  head.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  head.hdr.nlmsg_seq = kSeq;
  head.req.sdiag_family = family;
  head.req.sdiag_protocol = IPPROTO_TCP;
  head.req.idiag_states = (1u << kTcpEstablished) | (1u << kTcpListen);
  head.req.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  std::vector<unsigned char> request(reinterpret_cast<const unsigned char*>(&head),
                                     reinterpret_cast<const unsigned char*>(&head) + NLMSG_ALIGN(sizeof head));
  if (skipLoopback) {
    static const std::vector<unsigned char> kFilter = NotLoopbackBytecode();
    rtattr attr{};
    attr.rta_type = INET_DIAG_REQ_BYTECODE;
    attr.rta_len = static_cast<unsigned short>(RTA_LENGTH(kFilter.size()));
    const auto* a = reinterpret_cast<const unsigned char*>(&attr);
    request.insert(request.end(), a, a + sizeof attr);
    request.insert(request.end(), kFilter.begin(), kFilter.end());
    request.resize(NLMSG_ALIGN(request.size()), 0);
  }
  reinterpret_cast<nlmsghdr*>(request.data())->nlmsg_len = static_cast<uint32_t>(request.size());

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(sock.Get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return Fail(OsError("netlink send", errno));

  std::vector<char> buf(kRecvBufferBytes);
  for (;;) {
    sockaddr_nl from{};
    iovec iov{buf.data(), buf.size()};
    msghdr mh{};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof(from);
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    ssize_t n = ::recvmsg(sock.Get(), &mh, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("netlink dump", errno));
    }
    if (n == 0) return Fail("netlink dump: connection closed before the end of the dump");
    if (mh.msg_flags & MSG_TRUNC) return Fail("netlink dump: message truncated");
    // Only the kernel answers a dump; anything else on our port is ignored.
    if (from.nl_pid != 0) continue;

    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != kSeq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return {};
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Fail("netlink dump: short error message");
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return Fail(OsError("netlink dump", -e->error));
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      DiagRow row;
      if (ParseDiagMessage(h, &row, &out->listening)) out->rows.push_back(row);
    }
  }
}

// The established sockets of both families (IPv4 first), each marked when
// its local port is a listening one. A host without IPv6 has no AF_INET6
// sock_diag handler, which is no failure.
Result<std::vector<DiagRow>> DumpEstablished(bool skipLoopback) {
  DumpResult all;
  if (auto r = DumpFamily(AF_INET, skipLoopback, &all); !r) return Fail(r.error());
  size_t v4 = all.rows.size();
  if (auto r = DumpFamily(AF_INET6, skipLoopback, &all); !r) {
    all.rows.resize(v4);
  }
  for (DiagRow& row : all.rows) row.localListening = all.listening.test(row.localPort);
  return std::move(all.rows);
}

// "socket:[12345]" → 12345; 0 for any other link.
uint64_t SocketInode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (link.size() < kPrefix.size() + 2 || link.substr(0, kPrefix.size()) != kPrefix || link.back() != ']') return 0;
  uint64_t v = 0;
  for (char ch : link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1)) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
  }
  return v;
}

// A decimal directory entry name ("1234") → its value.
std::optional<uint32_t> NumericName(const char* name) {
  if (*name == '\0') return std::nullopt;
  uint64_t v = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// The base name of the executable of pid, else its comm, else "pid:N".
// *gone is set when the process can no longer hold any socket.
std::string ProcessName(uint32_t pid, bool* gone) {
  *gone = false;
  if (pid == 0) return "";
  std::array<char, 4096> buf;
  std::string exe = fmt::format("/proc/{}/exe", pid);
  ssize_t n = ::readlink(exe.c_str(), buf.data(), buf.size());
  // No executable at all: the process has exited (a zombie keeps its comm
  // but no longer holds any file) or is a kernel thread, which holds none.
  if (n < 0 && errno == ENOENT) *gone = true;
  if (n > 0 && static_cast<size_t>(n) < buf.size()) {
    std::string_view path(buf.data(), static_cast<size_t>(n));
    // The kernel marks an executable replaced or removed since start.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    auto slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!base.empty()) return std::string(base);
  }
  std::string comm = fmt::format("/proc/{}/comm", pid);
  UniqueFd fd(::open(comm.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT || errno == ESRCH) *gone = true;
  } else {
    ssize_t m = ::read(fd.Get(), buf.data(), buf.size());
    if (m > 0) {
      std::string_view name(buf.data(), static_cast<size_t>(m));
      while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.remove_suffix(1);
      if (!name.empty()) return std::string(name);
    } else if (m < 0) {
      if (errno == ESRCH || errno == ENOENT) *gone = true;
    }
  }
  return fmt::format("pid:{}", pid);
}

// What is known of one process's descriptors: each fd number with its socket
// inode (0 when the fd is not a socket), sorted by fd.
struct FdEntry {
  int fd;
  uint64_t inode;
};
using FdList = std::vector<FdEntry>;

// Reads /proc/<pid>/fd. With `known`, fd numbers already in it keep their
// remembered inode and only new numbers are read; without it, every link is
// read. Empty when the process is gone or may not be inspected.
FdList ScanFds(int procDir, uint32_t pid, const FdList* known) {
  FdList out;
  char path[32];
  std::snprintf(path, sizeof path, "%u/fd", pid);
  UniqueFd owned(::openat(procDir, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!owned.Valid()) return out;
  int dfd = owned.Get();
  DIR* dir = ::fdopendir(dfd);
  if (!dir) return out;
  owned.Release();  // the directory stream closes it now
  char link[64];
  while (dirent* e = ::readdir(dir)) {
    auto num = NumericName(e->d_name);
    if (!num) continue;
    int fd = static_cast<int>(*num);
    if (known) {
      auto it = std::lower_bound(known->begin(), known->end(), fd, [](const FdEntry& a, int b) { return a.fd < b; });
      if (it != known->end() && it->fd == fd) {
        out.push_back(*it);
        continue;
      }
    }
    ssize_t n = ::readlinkat(dfd, e->d_name, link, sizeof link - 1);
    if (n < 0) continue;  // closed while we read
    out.push_back({fd, SocketInode(std::string_view(link, static_cast<size_t>(n)))});
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const FdEntry& a, const FdEntry& b) { return a.fd < b.fd; });
  return out;
}

// The socket inode → owning PID map, with what each process held when it was
// last read so that a refresh can skip the unchanged part.
class OwnerMap {
 public:
  /// PID owning inode, or nullopt when unknown.
  std::optional<uint32_t> Find(uint64_t inode) const {
    auto it = owner_.find(inode);
    if (it == owner_.end()) return std::nullopt;
    return it->second;
  }

  /// True when inode was left unowned by a recent refresh.
  bool RecentlyUnowned(uint64_t inode, std::chrono::steady_clock::time_point now) const {
    auto it = unowned_.find(inode);
    return it != unowned_.end() && now - it->second < kUnownedRetry;
  }

  /// Rescans /proc until every inode of `wanted` is placed or every readable
  /// fd has been read afresh. `live` is every inode of the current snapshot:
  /// unowned marks of sockets no longer in it are dropped.
  void Refresh(const std::unordered_set<uint64_t>& wanted, const std::unordered_set<uint64_t>& live,
               std::chrono::steady_clock::time_point now) {
    // First pass: new processes in full, known ones only for new fd numbers.
    ScanAll(/*full=*/false);
    if (!AllPlaced(wanted)) {
      // A socket may sit on a reused fd number of a known process.
      ScanAll(/*full=*/true);
    }
    std::erase_if(unowned_, [&](const auto& kv) { return !live.contains(kv.first); });
    for (uint64_t inode : wanted) {
      if (!owner_.contains(inode)) unowned_[inode] = now;
      else unowned_.erase(inode);
    }
  }

 private:
  bool AllPlaced(const std::unordered_set<uint64_t>& wanted) const {
    return std::all_of(wanted.begin(), wanted.end(), [&](uint64_t i) { return owner_.contains(i); });
  }

  void ScanAll(bool full) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    std::unordered_map<uint32_t, FdList> next;
    next.reserve(procs_.size() + 16);
    while (dirent* e = ::readdir(proc)) {
      auto pid = NumericName(e->d_name);
      if (!pid) continue;
      auto it = procs_.find(*pid);
      const FdList* known = (!full && it != procs_.end()) ? &it->second : nullptr;
      FdList fds = ScanFds(::dirfd(proc), *pid, known);
      if (!fds.empty()) next.emplace(*pid, std::move(fds));
    }
    ::closedir(proc);
    // Processes that are gone, and fds that were closed, drop out here.
    procs_ = std::move(next);
    owner_.clear();
    for (const auto& [pid, fds] : procs_) {
      for (const FdEntry& f : fds) {
        if (f.inode != 0) owner_.emplace(f.inode, pid);
      }
    }
  }

  std::unordered_map<uint32_t, FdList> procs_;
  std::unordered_map<uint64_t, uint32_t> owner_;
  std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> unowned_;
};

class LinuxTcpTable final : public TableSource {
 public:
  Result<std::vector<Conn>> Snapshot() override { return SnapshotFiltered(TableFilter{}); }

  Result<std::vector<Conn>> SnapshotFiltered(const TableFilter& filter) override {
    auto rows = DumpEstablished(!filter.LoopbackPeers);
    if (!rows) return FailWrap("sock_diag: ", rows.error());
    std::vector<uint32_t> pids(rows->size(), 0);
    std::unordered_map<uint32_t, std::string> names;  // this snapshot's name cache
    std::unordered_set<uint32_t> gonePids;

    bool needRefresh = LookUpOwners(*rows, &pids);
    NameAll(pids, &names, &gonePids);
    // A socket whose recorded owner has exited may have passed to a child.
    if (!gonePids.empty()) needRefresh = true;

    if (needRefresh) {
      RefreshOwners(*rows, gonePids, &pids);
      NameAll(pids, &names, &gonePids);
    }

    std::vector<Conn> out(rows->size());
    const std::string* name = nullptr;
    uint32_t namedPid = 0;
    for (size_t i = 0; i < rows->size(); ++i) {
      const DiagRow& r = (*rows)[i];
      Conn& c = out[i];
      c.LocalAddr = AddrText(r.family, r.local);
      c.LocalPort = r.localPort;
      c.RemoteAddr = AddrText(r.family, r.remote);
      c.RemotePort = r.remotePort;
      c.State = "ESTABLISHED";
      c.PID = pids[i];
      // Rows of one process often come in runs: look its name up once per run.
      if (!name || namedPid != pids[i]) {
        name = &names[pids[i]];
        namedPid = pids[i];
      }
      c.Process = *name;
      c.BytesOut = r.bytesOut;
      c.BytesIn = r.bytesIn;
      c.LocalListening = r.localListening;
    }
    return out;
  }

 private:
  // Fills pids from the map; true when a socket unknown to it calls for a
  // refresh.
  bool LookUpOwners(const std::vector<DiagRow>& rows, std::vector<uint32_t>* pids) {
    auto now = std::chrono::steady_clock::now();
    bool need = false;
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < rows.size(); ++i) {
      uint64_t inode = rows[i].inode;
      if (inode == 0) continue;  // not yet accepted, or no owner at all
      if (auto pid = map_.Find(inode)) {
        (*pids)[i] = *pid;
      } else if (!map_.RecentlyUnowned(inode, now)) {
        need = true;
      }
    }
    return need;
  }

  // One refresh of the map for the sockets without a live owner, then their
  // owners looked up again.
  void RefreshOwners(const std::vector<DiagRow>& rows, const std::unordered_set<uint32_t>& gonePids,
                     std::vector<uint32_t>* pids) {
    std::unordered_set<uint64_t> wanted, live;
    for (size_t i = 0; i < rows.size(); ++i) {
      uint64_t inode = rows[i].inode;
      if (inode == 0) continue;
      live.insert(inode);
      if ((*pids)[i] == 0 || gonePids.contains((*pids)[i])) wanted.insert(inode);
    }
    std::lock_guard lock(mu_);
    map_.Refresh(wanted, live, std::chrono::steady_clock::now());
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!wanted.contains(rows[i].inode)) continue;
      // An owner that exited keeps its PID (named "pid:N") when nothing else
      // holds the socket now.
      if (auto pid = map_.Find(rows[i].inode)) (*pids)[i] = *pid;
    }
  }

  // Names every PID of pids not yet in names: once per PID per snapshot.
  static void NameAll(const std::vector<uint32_t>& pids, std::unordered_map<uint32_t, std::string>* names,
                      std::unordered_set<uint32_t>* gone) {
    for (uint32_t pid : pids) {
      if (names->contains(pid)) continue;
      bool isGone = false;
      (*names)[pid] = ProcessName(pid, &isGone);
      if (isGone) gone->insert(pid);
    }
  }

  std::mutex mu_;  // guards map_
  OwnerMap map_;
};

}  // namespace

std::shared_ptr<TableSource> TableSource::System() {
  static const std::shared_ptr<TableSource> instance = std::make_shared<LinuxTcpTable>();
  return instance;
}

std::unique_ptr<TableSource> TableSource::CreateSystem() { return std::make_unique<LinuxTcpTable>(); }

}  // namespace pv
