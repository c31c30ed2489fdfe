// The Windows TCP table: the IP Helper API's extended TCP tables with
// owning PIDs (IPv4, then IPv6), the per-connection extended statistics for
// the byte counters, and the process image name for the owner. Every
// function is resolved by name at run time, once, so that a system lacking
// one still runs (without byte counts when only the statistics are
// missing, as under wine).

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/system_dll_win32.h"
#include "base/wide_win32.h"
#include "discover/ip_helper_win32.h"

namespace pv {
namespace {

constexpr ULONG kAfInet = 2;
constexpr ULONG kAfInet6 = 23;
constexpr int kTcpTableOwnerPidAll = 5;
constexpr DWORD kStateEstablished = 5;  // MIB_TCP_STATE_ESTAB
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr int kEstatsData = 1;                  // TcpConnectionEstatsData
constexpr DWORD kProcessQueryLimited = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
constexpr DWORD kImagePathUnits = 260;          // UTF-16 units for the image path
constexpr size_t kRowBytes = 24;                // MIB_TCPROW_OWNER_PID
constexpr size_t kRow6Bytes = 56;               // MIB_TCP6ROW_OWNER_PID
// Reads of a table that grew since its size was asked for; the size query
// is not counted.
constexpr int kTableReads = 3;

// TCP_ESTATS_DATA_RW_v0.
struct EstatsDataRW {
  BOOLEAN EnableCollection;
};
static_assert(sizeof(EstatsDataRW) == 1);

// TCP_ESTATS_DATA_ROD_v0, with the OS's own fields and widths.
struct EstatsDataROD {
  ULONG64 DataBytesOut;
  ULONG64 DataSegsOut;
  ULONG64 DataBytesIn;
  ULONG64 DataSegsIn;
  ULONG64 SegsOut;
  ULONG64 SegsIn;
  ULONG SoftErrors;
  ULONG SoftErrorReason;
  ULONG SndUna;
  ULONG SndNxt;
  ULONG SndMax;
  ULONG64 ThruBytesAcked;
  ULONG RcvNxt;
  ULONG64 ThruBytesReceived;
};
static_assert(offsetof(EstatsDataROD, DataBytesOut) == 0);
static_assert(offsetof(EstatsDataROD, DataBytesIn) == 16);

// The OS's message text for an error code.
Error OsError(DWORD code) {
  std::string text = SystemMessage(code);
  return Error(text.starts_with("error ") ? fmt::format("winapi error #{}", code) : text);
}

// The four bytes of the value from the lowest to the highest.
std::string IpString(DWORD v) {
  return fmt::format("{}.{}.{}.{}", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, (v >> 24) & 0xff);
}

// An IPv6 address in its usual text form; an IPv4-mapped address
// (::ffff:a.b.c.d) counts as IPv4 and reads as its dotted form.
std::string Ip6String(const unsigned char* a) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a, kMapped, 12) == 0) return fmt::format("{}.{}.{}.{}", a[12], a[13], a[14], a[15]);
  bool zero = std::all_of(a, a + 16, [](unsigned char b) { return b == 0; });
  if (zero) return "::";
  // Written by hand rather than with inet_ntop so that no Winsock start
  // is needed here: the longest run of two or more zero groups becomes ::.
  uint16_t g[8];
  for (int i = 0; i < 8; i++) g[i] = static_cast<uint16_t>((a[2 * i] << 8) | a[2 * i + 1]);
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      i++;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) j++;
    if (j - i > bestLen && j - i >= 2) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; i++) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

// The port held in network byte order in the low 16 bits.
uint16_t PortOf(DWORD v) { return static_cast<uint16_t>(((v & 0xff) << 8) | ((v >> 8) & 0xff)); }

DWORD Field(const unsigned char* row, size_t offset) {
  DWORD v;
  std::memcpy(&v, row + offset, sizeof v);
  return v;
}

class IpHelperTable final : public TableSource {
 public:
  explicit IpHelperTable(const IpHelperApi& api) : api_(api) {}

  Result<std::vector<Conn>> Snapshot() override {
    if (!api_.getExtendedTcpTable) return Fail("GetExtendedTcpTable size: iphlpapi.dll has no GetExtendedTcpTable");
    std::vector<Conn> out;
    std::unordered_map<uint32_t, std::string> names;  // this snapshot's PID → name
    bool refused = false;
    auto v4 = ReadTable(kAfInet, &refused);
    if (!v4) return std::unexpected(v4.error());
    AddRows4(*v4, names, out);
    // A system without an IPv6 stack refuses the family: no IPv6 rows.
    auto v6 = ReadTable(kAfInet6, &refused);
    if (v6) AddRows6(*v6, names, out);
    else if (!refused) return std::unexpected(v6.error());
    return out;
  }

 private:
  // The table of one family: a size query, then a read into a buffer of
  // the reported size. When connections appear between the two calls the
  // read reports the new size and fails; it is repeated with that size, a
  // few times at most, so that a busy PC does not lose whole snapshots (and
  // the console listing) to a race. Empty when the OS reports less than
  // the count field. `refused` tells whether the size query refused the
  // family itself. Everything is local to the call: snapshots run on many
  // threads at once.
  Result<std::vector<unsigned char>> ReadTable(ULONG family, bool* refused) {
    *refused = false;
    DWORD size = 0;
    DWORD rc = api_.getExtendedTcpTable(nullptr, &size, FALSE, family, kTcpTableOwnerPidAll, 0);
    if (rc != 0 && rc != kErrorInsufficientBuffer) {
      *refused = rc == ERROR_NOT_SUPPORTED || rc == ERROR_INVALID_PARAMETER;
      return FailWrap("GetExtendedTcpTable size: ", OsError(rc));
    }
    std::vector<unsigned char> buf;
    for (int attempt = 0; attempt < kTableReads; attempt++) {
      buf.assign(size, 0);
      rc = api_.getExtendedTcpTable(buf.data(), &size, FALSE, family, kTcpTableOwnerPidAll, 0);
      if (rc != kErrorInsufficientBuffer) break;
    }
    if (rc != 0) return FailWrap("GetExtendedTcpTable: ", OsError(rc));
    if (size < 4) return std::vector<unsigned char>{};
    buf.resize(std::min<size_t>(size, buf.size()));
    return buf;
  }

  // Rows the buffer really holds, whatever the count field says.
  static size_t RowCount(const std::vector<unsigned char>& buf, size_t rowBytes) {
    if (buf.size() < 4) return 0;
    return std::min<size_t>(Field(buf.data(), 0), (buf.size() - 4) / rowBytes);
  }

  std::string NameOf(uint32_t pid, std::unordered_map<uint32_t, std::string>& names) {
    std::string& name = names[pid];
    if (name.empty()) name = ProcessName(pid);
    return name;
  }

  // An established connection from one row; ports as the table holds them
  // (network byte order in the low 16 bits).
  Conn Established(std::string local, DWORD localPort, std::string remote, DWORD remotePort, uint32_t pid,
                   std::unordered_map<uint32_t, std::string>& names) {
    Conn c;
    c.LocalAddr = std::move(local);
    c.LocalPort = PortOf(localPort);
    c.RemoteAddr = std::move(remote);
    c.RemotePort = PortOf(remotePort);
    c.State = "ESTABLISHED";
    c.PID = pid;
    c.Process = NameOf(pid, names);
    return c;
  }

  void AddRows4(const std::vector<unsigned char>& buf, std::unordered_map<uint32_t, std::string>& names,
                std::vector<Conn>& out) {
    size_t count = RowCount(buf, kRowBytes);
    for (size_t i = 0; i < count; ++i) {
      const unsigned char* r = buf.data() + 4 + kRowBytes * i;
      IpHelperTcpRow row{Field(r, 0), Field(r, 4), Field(r, 8), Field(r, 12), Field(r, 16)};
      if (row.State != kStateEstablished) continue;
      std::string remote = IpString(row.RemoteAddr);
      if (remote == "0.0.0.0") continue;
      Conn c = Established(IpString(row.LocalAddr), row.LocalPort, std::move(remote), row.RemotePort, Field(r, 20), names);
      ByteCounts(api_.getEstats, api_.setEstats, row, c);
      out.push_back(std::move(c));
    }
  }

  // MIB_TCP6ROW_OWNER_PID: local address 0, scope 16, port 20, remote
  // address 24, scope 40, port 44, state 48, PID 52.
  void AddRows6(const std::vector<unsigned char>& buf, std::unordered_map<uint32_t, std::string>& names,
                std::vector<Conn>& out) {
    size_t count = RowCount(buf, kRow6Bytes);
    for (size_t i = 0; i < count; ++i) {
      const unsigned char* r = buf.data() + 4 + kRow6Bytes * i;
      if (Field(r, 48) != kStateEstablished) continue;
      std::string remote = Ip6String(r + 24);
      if (remote == "::" || remote == "0.0.0.0") continue;
      IpHelperTcp6Row row{};
      row.State = kStateEstablished;
      std::memcpy(row.LocalAddr, r, 16);
      row.LocalScopeId = Field(r, 16);
      row.LocalPort = Field(r, 20);
      std::memcpy(row.RemoteAddr, r + 24, 16);
      row.RemoteScopeId = Field(r, 40);
      row.RemotePort = Field(r, 44);
      Conn c = Established(Ip6String(r), row.LocalPort, std::move(remote), row.RemotePort, Field(r, 52), names);
      ByteCounts(api_.getEstats6, api_.setEstats6, row, c);
      out.push_back(std::move(c));
    }
  }

  std::string ProcessName(uint32_t pid) {
    if (pid == 0) return "";
    std::string unreadable = fmt::format("pid:{}", pid);
    if (!api_.openProcess || !api_.queryImageName || !api_.closeHandle) return unreadable;
    HANDLE h = api_.openProcess(kProcessQueryLimited, FALSE, pid);
    if (!h) return unreadable;
    wchar_t path[kImagePathUnits];
    DWORD size = kImagePathUnits;
    BOOL ok = api_.queryImageName(h, 0, path, &size);
    api_.closeHandle(h);
    if (!ok) return unreadable;
    std::string full = Narrow(std::wstring_view(path, std::min<DWORD>(size, kImagePathUnits)));
    size_t cut = full.find_last_of("\\/:");
    return cut == std::string::npos ? full : full.substr(cut + 1);
  }

  // Outbound and inbound data bytes of one connection; left 0 when the
  // statistics cannot be read. Data statistics are off until someone
  // switches them on, so a refused read switches them on and asks once more.
  template <class Get, class Set, class Row>
  static void ByteCounts(Get get, Set set, Row row, Conn& c) {
    if (!get) return;
    EstatsDataROD rod{};
    auto read = [&] {
      return get(&row, kEstatsData, nullptr, 0, 0, nullptr, 0, 0, reinterpret_cast<PUCHAR>(&rod), 0, sizeof(rod));
    };
    ULONG rc = read();
    if (rc != 0 && set) {
      EstatsDataRW rw{1};
      set(&row, kEstatsData, reinterpret_cast<PUCHAR>(&rw), 0, sizeof(rw), 0);
      rc = read();
    }
    if (rc != 0) return;
    c.BytesOut = rod.DataBytesOut;
    c.BytesIn = rod.DataBytesIn;
  }

  const IpHelperApi& api_;
};

}  // namespace

const IpHelperApi& IpHelperApi::System() {
  static const IpHelperApi api = [] {
    IpHelperApi a;
    HMODULE iphlp = LoadSystemDll(L"iphlpapi.dll");
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    LookupProc(a.getExtendedTcpTable, iphlp, "GetExtendedTcpTable");
    LookupProc(a.getEstats, iphlp, "GetPerTcpConnectionEStats");
    LookupProc(a.setEstats, iphlp, "SetPerTcpConnectionEStats");
    LookupProc(a.getEstats6, iphlp, "GetPerTcp6ConnectionEStats");
    LookupProc(a.setEstats6, iphlp, "SetPerTcp6ConnectionEStats");
    LookupProc(a.openProcess, kernel, "OpenProcess");
    LookupProc(a.queryImageName, kernel, "QueryFullProcessImageNameW");
    LookupProc(a.closeHandle, kernel, "CloseHandle");
    return a;
  }();
  return api;
}

std::unique_ptr<TableSource> CreateIpHelperTable(const IpHelperApi& api) {
  return std::make_unique<IpHelperTable>(api);
}

std::shared_ptr<TableSource> TableSource::System() {
  static const std::shared_ptr<TableSource> instance = CreateIpHelperTable(IpHelperApi::System());
  return instance;
}

std::unique_ptr<TableSource> TableSource::CreateSystem() { return CreateIpHelperTable(IpHelperApi::System()); }

}  // namespace pv
