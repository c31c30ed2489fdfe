#pragma once
// The system functions behind the Windows TCP table, as one record of
// function pointers: the program fills it by name at run time from
// iphlpapi.dll and kernel32.dll; tests fill it with Scripted functions to
// show what wine cannot (owning PIDs, byte counters, failures). Include
// only from *_win32.cpp files.

#include <windows.h>

#include <memory>

#include "discover/tcp_table.h"

namespace pv {

/// MIB_TCPROW: the first five fields of an IPv4 table row, naming one
/// connection in the statistics calls.
struct IpHelperTcpRow {
  DWORD State, LocalAddr, LocalPort, RemoteAddr, RemotePort;
};
static_assert(sizeof(IpHelperTcpRow) == 20);

/// MIB_TCP6ROW: the same for IPv6.
struct IpHelperTcp6Row {
  DWORD State;
  unsigned char LocalAddr[16];
  DWORD LocalScopeId, LocalPort;
  unsigned char RemoteAddr[16];
  DWORD RemoteScopeId, RemotePort;
};
static_assert(sizeof(IpHelperTcp6Row) == 52);

struct IpHelperApi {
  DWORD(WINAPI* getExtendedTcpTable)(PVOID, PDWORD, BOOL, ULONG, int, ULONG) = nullptr;
  ULONG(WINAPI* getEstats)(IpHelperTcpRow*, int, PUCHAR, ULONG, ULONG, PUCHAR, ULONG, ULONG, PUCHAR, ULONG,
                           ULONG) = nullptr;
  ULONG(WINAPI* setEstats)(IpHelperTcpRow*, int, PUCHAR, ULONG, ULONG, ULONG) = nullptr;
  ULONG(WINAPI* getEstats6)(IpHelperTcp6Row*, int, PUCHAR, ULONG, ULONG, PUCHAR, ULONG, ULONG, PUCHAR, ULONG,
                            ULONG) = nullptr;
  ULONG(WINAPI* setEstats6)(IpHelperTcp6Row*, int, PUCHAR, ULONG, ULONG, ULONG) = nullptr;
  HANDLE(WINAPI* openProcess)(DWORD, BOOL, DWORD) = nullptr;
  BOOL(WINAPI* queryImageName)(HANDLE, DWORD, LPWSTR, PDWORD) = nullptr;
  BOOL(WINAPI* closeHandle)(HANDLE) = nullptr;

  /// The system's functions, looked up once; a missing one stays null.
  static const IpHelperApi& System();
};

/// A table reader over the given functions (kept by reference: they must
/// outlive the reader).
std::unique_ptr<TableSource> CreateIpHelperTable(const IpHelperApi& api);

}  // namespace pv
