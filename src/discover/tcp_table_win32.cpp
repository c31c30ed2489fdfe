// The Windows TCP table: the IP Helper API's extended TCP table with owning
// PIDs, the per-connection extended statistics for the byte counters, and
// the process image name for the owner. Every function is resolved by name
// at run time, once, so that a system lacking one still runs (without byte
// counts when only the statistics are missing).

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "discover/tcp_table.h"

namespace pv {
namespace {

constexpr ULONG kAfInet = 2;
constexpr int kTcpTableOwnerPidAll = 5;
constexpr DWORD kStateEstablished = 5;      // MIB_TCP_STATE_ESTAB
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr int kEstatsData = 1;              // TcpConnectionEstatsData
constexpr DWORD kProcessQueryLimited = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
constexpr DWORD kImagePathUnits = 260;      // UTF-16 units for the image path
constexpr size_t kRowBytes = 24;            // MIB_TCPROW_OWNER_PID

// MIB_TCPROW: the first five fields of a table row, naming one connection.
struct TcpRow {
  DWORD State, LocalAddr, LocalPort, RemoteAddr, RemotePort;
};
static_assert(sizeof(TcpRow) == 20);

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

using GetExtendedTcpTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, int, ULONG);
using GetPerTcpConnectionEStatsFn = ULONG(WINAPI*)(TcpRow*, int, PUCHAR, ULONG, ULONG, PUCHAR, ULONG, ULONG, PUCHAR,
                                                   ULONG, ULONG);
using SetPerTcpConnectionEStatsFn = ULONG(WINAPI*)(TcpRow*, int, PUCHAR, ULONG, ULONG, ULONG);
using OpenProcessFn = HANDLE(WINAPI*)(DWORD, BOOL, DWORD);
using QueryFullProcessImageNameWFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);

// The OS functions, looked up once (thread-safe through the static local
// in Api()). A missing one stays null.
struct WinApi {
  GetExtendedTcpTableFn getExtendedTcpTable = nullptr;
  GetPerTcpConnectionEStatsFn getEstats = nullptr;
  SetPerTcpConnectionEStatsFn setEstats = nullptr;
  OpenProcessFn openProcess = nullptr;
  QueryFullProcessImageNameWFn queryImageName = nullptr;
  CloseHandleFn closeHandle = nullptr;
};

template <class Fn>
Fn Lookup(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const WinApi& Api() {
  static const WinApi api = [] {
    WinApi a;
    // Only from the system folder, never from the current or program folder,
    // so that a planted iphlpapi.dll is not loaded in its place.
    HMODULE iphlp = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    a.getExtendedTcpTable = Lookup<GetExtendedTcpTableFn>(iphlp, "GetExtendedTcpTable");
    a.getEstats = Lookup<GetPerTcpConnectionEStatsFn>(iphlp, "GetPerTcpConnectionEStats");
    a.setEstats = Lookup<SetPerTcpConnectionEStatsFn>(iphlp, "SetPerTcpConnectionEStats");
    a.openProcess = Lookup<OpenProcessFn>(kernel, "OpenProcess");
    a.queryImageName = Lookup<QueryFullProcessImageNameWFn>(kernel, "QueryFullProcessImageNameW");
    a.closeHandle = Lookup<CloseHandleFn>(kernel, "CloseHandle");
    return a;
  }();
  return api;
}

std::string Utf8(const wchar_t* text, int units) {
  if (units <= 0) return "";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), n, nullptr, nullptr);
  return out;
}

// The OS's message text for an error code.
Error OsError(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    text = Utf8(buf, static_cast<int>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  if (buf) ::LocalFree(buf);
  if (text.empty()) text = fmt::format("winapi error #{}", code);
  return Error(text);
}

// The four bytes of the value from the lowest to the highest.
std::string IpString(DWORD v) {
  return fmt::format("{}.{}.{}.{}", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, (v >> 24) & 0xff);
}

// The port held in network byte order in the low 16 bits.
uint16_t PortOf(DWORD v) { return static_cast<uint16_t>(((v & 0xff) << 8) | ((v >> 8) & 0xff)); }

std::string ProcessName(uint32_t pid) {
  if (pid == 0) return "";
  const WinApi& api = Api();
  std::string unreadable = fmt::format("pid:{}", pid);
  if (!api.openProcess || !api.queryImageName || !api.closeHandle) return unreadable;
  HANDLE h = api.openProcess(kProcessQueryLimited, FALSE, pid);
  if (!h) return unreadable;
  wchar_t path[kImagePathUnits];
  DWORD size = kImagePathUnits;
  BOOL ok = api.queryImageName(h, 0, path, &size);
  api.closeHandle(h);
  if (!ok) return unreadable;
  std::string full = Utf8(path, static_cast<int>(size));
  size_t cut = full.find_last_of("\\/:");
  return cut == std::string::npos ? full : full.substr(cut + 1);
}

// Outbound and inbound data bytes of one connection; false when the
// statistics cannot be read.
bool TcpByteCounts(TcpRow row, uint64_t* out, uint64_t* in) {
  const WinApi& api = Api();
  if (!api.getEstats) return false;
  EstatsDataROD rod{};
  auto read = [&] {
    return api.getEstats(&row, kEstatsData, nullptr, 0, 0, nullptr, 0, 0, reinterpret_cast<PUCHAR>(&rod), 0,
                         sizeof(rod));
  };
  ULONG rc = read();
  if (rc != 0 && api.setEstats) {
    // Data statistics are off until someone switches them on.
    EstatsDataRW rw{1};
    api.setEstats(&row, kEstatsData, reinterpret_cast<PUCHAR>(&rw), 0, sizeof(rw), 0);
    rc = read();
  }
  if (rc != 0) return false;
  *out = rod.DataBytesOut;
  *in = rod.DataBytesIn;
  return true;
}

DWORD RowField(const unsigned char* row, size_t offset) {
  DWORD v;
  std::memcpy(&v, row + offset, sizeof v);
  return v;
}

class WindowsTcpTable final : public TableSource {
 public:
  Result<std::vector<Conn>> Snapshot() override {
    const WinApi& api = Api();
    if (!api.getExtendedTcpTable) return Fail("GetExtendedTcpTable size: iphlpapi.dll has no GetExtendedTcpTable");
    DWORD size = 0;
    DWORD rc = api.getExtendedTcpTable(nullptr, &size, FALSE, kAfInet, kTcpTableOwnerPidAll, 0);
    if (rc != 0 && rc != kErrorInsufficientBuffer) return FailWrap("GetExtendedTcpTable size: ", OsError(rc));
    // One attempt with the reported size: a table that grew in between fails
    // this snapshot, and the next one tries again.
    std::vector<unsigned char> buf(size);
    rc = api.getExtendedTcpTable(buf.data(), &size, FALSE, kAfInet, kTcpTableOwnerPidAll, 0);
    if (rc != 0) return FailWrap("GetExtendedTcpTable: ", OsError(rc));
    std::vector<Conn> out;
    if (size < 4) return out;
    size = std::min<DWORD>(size, static_cast<DWORD>(buf.size()));
    // Never trust the count beyond what the buffer holds.
    size_t count = std::min<size_t>(RowField(buf.data(), 0), (size - 4) / kRowBytes);

    std::unordered_map<uint32_t, std::string> names;  // this snapshot's PID → name
    for (size_t i = 0; i < count; ++i) {
      const unsigned char* r = buf.data() + 4 + kRowBytes * i;
      TcpRow row{RowField(r, 0), RowField(r, 4), RowField(r, 8), RowField(r, 12), RowField(r, 16)};
      if (row.State != kStateEstablished) continue;
      std::string remote = IpString(row.RemoteAddr);
      if (remote == "0.0.0.0") continue;
      uint32_t pid = RowField(r, 20);
      std::string& name = names[pid];
      if (name.empty()) name = ProcessName(pid);

      Conn c;
      c.LocalAddr = IpString(row.LocalAddr);
      c.LocalPort = PortOf(row.LocalPort);
      c.RemoteAddr = std::move(remote);
      c.RemotePort = PortOf(row.RemotePort);
      c.State = "ESTABLISHED";
      c.PID = pid;
      c.Process = name;
      uint64_t bytesOut = 0, bytesIn = 0;
      if (TcpByteCounts(row, &bytesOut, &bytesIn)) {
        c.BytesOut = bytesOut;
        c.BytesIn = bytesIn;
      }
      out.push_back(std::move(c));
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<TableSource> TableSource::System() {
  static const std::shared_ptr<TableSource> instance = std::make_shared<WindowsTcpTable>();
  return instance;
}

std::unique_ptr<TableSource> TableSource::CreateSystem() { return std::make_unique<WindowsTcpTable>(); }

}  // namespace pv
