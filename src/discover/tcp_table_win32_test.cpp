// The Windows TCP table over Scripted IP Helper functions (what wine cannot
// show: owning PIDs, process names, byte counters, failures), and over the
// real functions with a loopback connection of the test's own.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/wide_win32.h"
#include "discover/ip_helper_win32.h"

namespace pv {
namespace {

// ---- the Scripted system ---------------------------------------------------

struct Script {
  // The scripted system that every fake reads and updates. table4 and table6 are whole buffers as
  // GetExtendedTcpTable fills them: a 4-byte row count, then the rows. SetUp and each looped case
  // reset it to a fresh Script, so every counter starts at zero.
  std::vector<unsigned char> table4, table6;
  DWORD sizeError4 = 0, sizeError6 = 0;  // non-zero: the size query fails
  DWORD reportedSize4 = 0;               // non-zero: the read reports this size
  int grows4 = 0;                        // reads that find the IPv4 table grown
  // Counts only IPv4 calls that pass a buffer, never the size query, so it matches the attempts of
  // the read loop.
  int reads4 = 0;
  std::map<DWORD, std::wstring> images;  // PID → image path; others cannot be opened
  std::map<DWORD, int> opens;            // PID → OpenProcess calls
  int closes = 0;
  bool collecting = false;  // statistics switched on by SetPerTcpConnectionEStats
  int sets = 0;
  ULONG64 bytesOut = 0, bytesIn = 0;
} S;

// Stands in for GetExtendedTcpTable. A null buffer is the size query: it returns the scripted
// error, or the table size with ERROR_INSUFFICIENT_BUFFER. With a buffer, each pending grow adds
// one 24-byte IPv4 row to the reported size and fails. A buffer smaller than the table fails the
// same way, so the caller must read again with the new size.
DWORD WINAPI FakeTable(PVOID buf, PDWORD size, BOOL, ULONG af, int cls, ULONG) {
  // Class 5 is the owner-PID "all" table that kTcpTableOwnerPidAll asks for.
  EXPECT_EQ(cls, 5);
  const std::vector<unsigned char>& t = af == AF_INET ? S.table4 : S.table6;
  DWORD sizeErr = af == AF_INET ? S.sizeError4 : S.sizeError6;
  if (!buf) {
    if (sizeErr) return sizeErr;
    *size = static_cast<DWORD>(t.size());
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (af == AF_INET) S.reads4++;
  if (af == AF_INET && S.grows4 > 0) {
    // A connection appeared since the size was reported.
    S.grows4--;
    *size += 24;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (*size < t.size()) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(buf, t.data(), t.size());
  *size = af == AF_INET && S.reportedSize4 ? S.reportedSize4 : static_cast<DWORD>(t.size());
  return 0;
}

// Refuses with ERROR_NOT_FOUND until FakeSet switches collection on, which drives the read, switch
// on, read again path. It then writes bytesOut at offset 0 and bytesIn at offset 16, the
// DataBytesOut and DataBytesIn offsets that EstatsDataROD asserts. 24 bytes is the least that
// holds both 8-byte fields.
template <class Row>
ULONG WINAPI FakeGet(Row*, int type, PUCHAR, ULONG, ULONG, PUCHAR, ULONG, ULONG, PUCHAR rod, ULONG, ULONG rodSize) {
  EXPECT_EQ(type, 1);
  if (!S.collecting) return ERROR_NOT_FOUND;
  EXPECT_GE(rodSize, 24u);
  std::memcpy(rod, &S.bytesOut, 8);
  std::memcpy(rod + 16, &S.bytesIn, 8);
  return 0;
}

// A 1-byte buffer whose first byte is 1 is EstatsDataRW with EnableCollection set. collecting
// stays true for the whole Script, so only the first row of a snapshot is refused and switches it
// on.
template <class Row>
ULONG WINAPI FakeSet(Row*, int type, PUCHAR rw, ULONG, ULONG size, ULONG) {
  EXPECT_EQ(type, 1);
  EXPECT_EQ(size, 1u);
  S.sets++;
  if (rw[0] == 1) S.collecting = true;
  return 0;
}

// Access 0x1000 is kProcessQueryLimited. The handle is the PID itself, so FakeQuery can find the
// image path with no handle table. A PID with no scripted image gets null, as a protected process
// would.
HANDLE WINAPI FakeOpen(DWORD access, BOOL inherit, DWORD pid) {
  EXPECT_EQ(access, 0x1000u);
  EXPECT_FALSE(inherit);
  S.opens[pid]++;
  if (!S.images.count(pid)) return nullptr;
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pid));
}

// Mirrors the real call's contract. It fails when the path and its terminator do not fit in *size
// units. On success it sets *size to the length without the terminator, which the reader uses to
// bound the wide string.
BOOL WINAPI FakeQuery(HANDLE h, DWORD flags, LPWSTR out, PDWORD size) {
  EXPECT_EQ(flags, 0u);
  const std::wstring& path = S.images[static_cast<DWORD>(reinterpret_cast<uintptr_t>(h))];
  if (path.size() >= *size) return FALSE;
  std::memcpy(out, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  *size = static_cast<DWORD>(path.size());
  return TRUE;
}

BOOL WINAPI FakeClose(HANDLE) {
  S.closes++;
  return TRUE;
}

// Every function present; tests null out members to act as a system that lacks them.
IpHelperApi FullApi() {
  IpHelperApi a;
  a.getExtendedTcpTable = FakeTable;
  a.getEstats = FakeGet<IpHelperTcpRow>;
  a.setEstats = FakeSet<IpHelperTcpRow>;
  a.getEstats6 = FakeGet<IpHelperTcp6Row>;
  a.setEstats6 = FakeSet<IpHelperTcp6Row>;
  a.openProcess = FakeOpen;
  a.queryImageName = FakeQuery;
  a.closeHandle = FakeClose;
  return a;
}

// Little-endian append, as Field reads it back: 5 becomes 05 00 00 00.
void Put32(std::vector<unsigned char>& b, DWORD v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A MIB_TCPROW_OWNER_PID from readable parts: addresses as bytes in
// network order, ports in host order.
void Row4(std::vector<unsigned char>& b, DWORD state, std::array<unsigned char, 4> local, uint16_t lport,
          std::array<unsigned char, 4> remote, uint16_t rport, DWORD pid) {
  // Swaps the two bytes so the low 16 bits hold network order. 8005 = 0x1F45 becomes 0x451F,
  // stored as 1F 45 00 00; PortOf swaps it back to 8005.
  auto port = [](uint16_t p) { return static_cast<DWORD>((p >> 8) | ((p & 0xff) << 8)); };
  Put32(b, state);
  // Raw address bytes, so IpString, which prints the lowest byte first, reads 192.168.1.20.
  b.insert(b.end(), local.begin(), local.end());
  Put32(b, port(lport));
  b.insert(b.end(), remote.begin(), remote.end());
  Put32(b, port(rport));
  Put32(b, pid);
}

// The same layout AddRows6 reads: local 0, scope 16 (zero here), port 20, remote 24, scope 40,
// port 44, state 48, PID 52, 56 bytes in all.
void Row6(std::vector<unsigned char>& b, DWORD state, std::array<unsigned char, 16> local, uint16_t lport,
          std::array<unsigned char, 16> remote, uint16_t rport, DWORD pid) {
  auto port = [](uint16_t p) { return static_cast<DWORD>((p >> 8) | ((p & 0xff) << 8)); };
  b.insert(b.end(), local.begin(), local.end());
  Put32(b, 0);
  Put32(b, port(lport));
  b.insert(b.end(), remote.begin(), remote.end());
  Put32(b, 0);
  Put32(b, port(rport));
  Put32(b, state);
  Put32(b, pid);
}

// The count is written apart from the rows, so a test can claim more rows than the buffer holds.
std::vector<unsigned char> Table(DWORD count, const std::vector<unsigned char>& rows) {
  std::vector<unsigned char> b;
  Put32(b, count);
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

class ScriptedTable : public ::testing::Test {
 protected:
  void SetUp() override { S = Script{}; }
};

TEST_F(ScriptedTable, RowsBecomeConnections) {
  std::vector<unsigned char> rows;
  // The two byte-order examples: remote C0 00 02 0A port bytes 1F 45.
  Row4(rows, 5, {192, 168, 1, 20}, 52311, {192, 0, 2, 10}, 8005, 4242);
  Row4(rows, 2, {0, 0, 0, 0}, 8000, {0, 0, 0, 0}, 0, 4242);             // LISTEN
  Row4(rows, 11, {192, 168, 1, 20}, 52000, {192, 0, 2, 10}, 80, 4242);  // TIME_WAIT
  Row4(rows, 5, {192, 168, 1, 20}, 52001, {0, 0, 0, 0}, 80, 4242);      // no remote
  Row4(rows, 5, {192, 168, 1, 20}, 52312, {192, 0, 2, 11}, 8000, 4242);
  // PID 0 gets an empty name with no OpenProcess call.
  Row4(rows, 5, {10, 0, 0, 5}, 40000, {198, 51, 100, 7}, 443, 0);   // owner unknown
  // No image is scripted for 77, so the open fails and the name falls back to "pid:77".
  Row4(rows, 5, {10, 0, 0, 5}, 40001, {198, 51, 100, 8}, 443, 77);  // protected process
  S.table4 = Table(7, rows);
  std::vector<unsigned char> rows6;
  std::array<unsigned char, 16> me{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::array<unsigned char, 16> srv{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x05};
  std::array<unsigned char, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 203, 0, 113, 9};
  std::array<unsigned char, 16> mappedMe{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 5};
  std::array<unsigned char, 16> any{};
  Row6(rows6, 5, me, 50000, srv, 8005, 4242);
  Row6(rows6, 5, mappedMe, 50001, mapped, 8000, 4242);
  // A remote of all zeros prints as "::" and is skipped.
  Row6(rows6, 5, me, 50002, any, 0, 4242);  // no remote
  Row6(rows6, 2, me, 8000, any, 0, 4242);   // LISTEN
  S.table6 = Table(4, rows6);
  // The name is what follows the last backslash of this path.
  S.images[4242] = L"C:\\Program Files (x86)\\butt\\butt.exe";
  S.bytesOut = 123456;
  S.bytesIn = 789;

  IpHelperApi api = FullApi();
  auto t = CreateIpHelperTable(api);
  auto conns = t->Snapshot();
  ASSERT_TRUE(conns) << conns.error().Message();

  // IPv4 rows come first, in table order, then IPv6 rows, since Snapshot appends the IPv4 table
  // before the IPv6 one.
  struct Want {
    std::string local;
    uint16_t lport;
    std::string remote;
    uint16_t rport;
    uint32_t pid;
    std::string process;
  } want[] = {
      {"192.168.1.20", 52311, "192.0.2.10", 8005, 4242, "butt.exe"},
      {"192.168.1.20", 52312, "192.0.2.11", 8000, 4242, "butt.exe"},
      {"10.0.0.5", 40000, "198.51.100.7", 443, 0, ""},
      {"10.0.0.5", 40001, "198.51.100.8", 443, 77, "pid:77"},
      {"2001:db8::1", 50000, "2001:db8::8005", 8005, 4242, "butt.exe"},
      {"10.0.0.5", 50001, "203.0.113.9", 8000, 4242, "butt.exe"},  // IPv4-mapped counts as IPv4
  };
  ASSERT_EQ(conns->size(), std::size(want));
  for (size_t i = 0; i < conns->size(); i++) {
    const Conn& c = (*conns)[i];
    SCOPED_TRACE(want[i].remote);
    EXPECT_EQ(c.LocalAddr, want[i].local);
    EXPECT_EQ(c.LocalPort, want[i].lport);
    EXPECT_EQ(c.RemoteAddr, want[i].remote);
    EXPECT_EQ(c.RemotePort, want[i].rport);
    EXPECT_EQ(c.PID, want[i].pid);
    EXPECT_EQ(c.Process, want[i].process);
    EXPECT_EQ(c.State, "ESTABLISHED");
    // Statistics were off: switched on once, then read for every row.
    EXPECT_EQ(c.BytesOut, 123456u);
    EXPECT_EQ(c.BytesIn, 789u);
  }
  EXPECT_EQ((*conns)[0].Key(), "192.168.1.20:52311->192.0.2.10:8005#4242");
  EXPECT_EQ((*conns)[0].RemoteAddr, "192.0.2.10");
  EXPECT_EQ((*conns)[0].RemotePort, 8005);
  // IPv4 and IPv6 fakes share S.collecting, so the one switch from the first row serves every
  // later row of both families.
  EXPECT_EQ(S.sets, 1);
  // One open per distinct PID in this snapshot; none for PID 0; every
  // opened handle closed.
  EXPECT_EQ(S.opens[4242], 1);
  EXPECT_EQ(S.opens[77], 1);
  EXPECT_EQ(S.opens.count(0), 0u);
  // Only PID 4242 was opened; 77's open returned null, so there was nothing to close.
  EXPECT_EQ(S.closes, 1);
}

// Without getEstats the counts are left at once; without setEstats the refused read is not asked
// again. Either way both counts stay 0, although bytesOut is scripted as 99.
TEST_F(ScriptedTable, WithoutStatisticsCountsAreZero) {
  std::vector<unsigned char> rows;
  Row4(rows, 5, {192, 168, 1, 20}, 52311, {192, 0, 2, 10}, 8005, 4242);
  S.table4 = Table(1, rows);
  // Just the 4-byte count of zero, so the IPv6 pass adds nothing.
  S.table6 = Table(0, {});
  S.bytesOut = 99;
  struct Case {
    const char* name;
    bool withGet, withSet;
  } cases[] = {{"no statistics functions (wine)", false, false}, {"no way to switch them on", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S.collecting = false;
    IpHelperApi api = FullApi();
    if (!c.withGet) api.getEstats = nullptr;
    if (!c.withSet) api.setEstats = nullptr;
    auto conns = CreateIpHelperTable(api)->Snapshot();
    ASSERT_TRUE(conns) << conns.error().Message();
    ASSERT_EQ(conns->size(), 1u);
    EXPECT_EQ((*conns)[0].BytesOut, 0u);
    EXPECT_EQ((*conns)[0].BytesIn, 0u);
  }
}

// An IPv4 size error fails the whole snapshot. ERROR_NOT_SUPPORTED for IPv6 marks the family
// refused, so the IPv4 row is kept. A reported size of 2 leaves an empty IPv4 table and no rows.
TEST_F(ScriptedTable, Failures) {
  std::vector<unsigned char> rows;
  Row4(rows, 5, {192, 168, 1, 20}, 52311, {192, 0, 2, 10}, 8005, 4242);
  struct Case {
    const char* name;
    DWORD sizeError4, sizeError6, reportedSize4;
    bool ok;
    size_t rows;
    std::string errorPrefix;
  } cases[] = {
      {"size query refused", ERROR_ACCESS_DENIED, 0, 0, false, 0, "GetExtendedTcpTable size: "},
      {"no IPv6 stack", 0, ERROR_NOT_SUPPORTED, 0, true, 1, ""},
      {"size below the count field", 0, 0, 2, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S = Script{};
    S.table4 = Table(1, rows);
    S.table6 = Table(0, {});
    S.sizeError4 = c.sizeError4;
    S.sizeError6 = c.sizeError6;
    S.reportedSize4 = c.reportedSize4;
    IpHelperApi api = FullApi();
    auto conns = CreateIpHelperTable(api)->Snapshot();
    ASSERT_EQ(conns.has_value(), c.ok);
    if (c.ok) EXPECT_EQ(conns->size(), c.rows);
    else EXPECT_TRUE(conns.error().Message().starts_with(c.errorPrefix)) << conns.error().Message();
  }
}

// Each grow spends one read. With 2 grows, the third read succeeds. With 3 or more, all
// kTableReads reads are used and the last ERROR_INSUFFICIENT_BUFFER surfaces as a
// "GetExtendedTcpTable: " error. PID 0 keeps process lookups out of the count.
TEST_F(ScriptedTable, ATableThatGrowsIsReadAgainAFewTimes) {
  std::vector<unsigned char> rows;
  Row4(rows, 5, {192, 168, 1, 20}, 52311, {192, 0, 2, 10}, 8005, 0);
  struct Case {
    int grows;
    bool ok;
    int reads;
  } cases[] = {{0, true, 1}, {2, true, 3}, {3, false, 3}, {10, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grows);
    S = Script{};
    S.table4 = Table(1, rows);
    S.table6 = Table(0, {});
    S.grows4 = c.grows;
    IpHelperApi api = FullApi();
    auto conns = CreateIpHelperTable(api)->Snapshot();
    ASSERT_EQ(conns.has_value(), c.ok);
    EXPECT_EQ(S.reads4, c.reads);
    if (c.ok) EXPECT_EQ(conns->size(), 1u);
    else EXPECT_TRUE(conns.error().Message().starts_with("GetExtendedTcpTable: ")) << conns.error().Message();
  }
}

// The buffer is 4 + 24 = 28 bytes, so RowCount caps the claimed 1000 at (28 - 4) / 24 = 1.
TEST_F(ScriptedTable, CountBeyondTheBufferIsNotTrusted) {
  std::vector<unsigned char> rows;
  Row4(rows, 5, {192, 168, 1, 20}, 52311, {192, 0, 2, 10}, 8005, 0);
  S.table4 = Table(1000, rows);  // claims 1000 rows, holds one
  S.table6 = Table(0, {});
  IpHelperApi api = FullApi();
  auto conns = CreateIpHelperTable(api)->Snapshot();
  ASSERT_TRUE(conns) << conns.error().Message();
  EXPECT_EQ(conns->size(), 1u);
}

// ---- the real system --------------------------------------------------------

TEST(SystemTable, ListsALoopbackConnection) {
  ASSERT_TRUE(EnsureWinsock());
  SOCKET ls = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(ls, INVALID_SOCKET);
  // A zero port lets the OS choose one; getsockname then writes the bound port back into a, which
  // becomes the connect target.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(ls, 1), 0);
  int len = sizeof a;
  getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  SOCKET cs = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(connect(cs, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Accepting completes the connection, so the client side is established before the snapshot.
  SOCKET as = accept(ls, nullptr, nullptr);
  ASSERT_NE(as, INVALID_SOCKET);
  sockaddr_in mine{};
  len = sizeof mine;
  getsockname(cs, reinterpret_cast<sockaddr*>(&mine), &len);
  // Host order, as PortOf gives the Conn ports.
  uint16_t serverPort = ntohs(a.sin_port), clientPort = ntohs(mine.sin_port);

  // A snapshot fails when the table grows between its two reads; on a busy
  // host under wine (whose reads take seconds) that happens, so a few tries.
  auto table = TableSource::CreateSystem();
  auto conns = table->Snapshot();
  for (int i = 0; i < 4 && !conns; i++) conns = table->Snapshot();
  ASSERT_TRUE(conns) << conns.error().Message();
  bool found = false;
  for (const Conn& c : *conns) {
    // The client's row. The server's accepted socket has the same addresses with the ports
    // swapped.
    if (c.LocalAddr == "127.0.0.1" && c.LocalPort == clientPort && c.RemoteAddr == "127.0.0.1" &&
        c.RemotePort == serverPort) {
      found = true;
      EXPECT_EQ(c.State, "ESTABLISHED");
    }
  }
  EXPECT_TRUE(found) << "no row for 127.0.0.1:" << clientPort << "->127.0.0.1:" << serverPort << " among "
                     << conns->size();
  // Closed only after the snapshot, so the connection stays established while the table is read.
  closesocket(as);
  closesocket(cs);
  closesocket(ls);
}

}  // namespace
}  // namespace pv
