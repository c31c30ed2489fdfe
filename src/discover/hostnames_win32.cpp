// The reverse lookup over Winsock's resolver (hosts file, DNS, NetBIOS as
// Windows is set up).

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <memory>

#include "base/wide_win32.h"
#include "discover/hostnames.h"

namespace pv {
namespace {

std::string ResolverText(int rc) {
  return (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) ? "no such host" : SystemMessage(static_cast<DWORD>(rc));
}

}  // namespace

Result<std::string> SystemNameOfAddress(const std::string& literal) {
  if (!EnsureWinsock()) return Fail("Winsock could not be started");
  ADDRINFOW hints{};
  hints.ai_flags = AI_NUMERICHOST;
  ADDRINFOW* ai = nullptr;
  if (int rc = ::GetAddrInfoW(Widen(literal).c_str(), nullptr, &hints, &ai); rc != 0) return Fail(ResolverText(rc));
  std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> owned(ai, ::FreeAddrInfoW);
  wchar_t host[NI_MAXHOST];
  // NI_NAMEREQD: an address without a name is a failure, not its own text.
  int rc = ::GetNameInfoW(ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen), host, NI_MAXHOST, nullptr, 0,
                          NI_NAMEREQD);
  if (rc != 0) return Fail(ResolverText(rc));
  return Narrow(host);
}

}  // namespace pv
