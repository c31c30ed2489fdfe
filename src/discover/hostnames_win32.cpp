// The reverse lookup over Winsock's resolver (hosts file, DNS, NetBIOS as
// Windows is set up).

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fmt/format.h>

#include "base/wide_win32.h"
#include "discover/hostnames.h"

namespace pv {

Result<std::vector<std::string>> systemReverseLookup(const std::string& addr) {
  if (!EnsureWinsock()) return Fail("lookup " + addr + ": Winsock could not be started");
  sockaddr_storage ss{};
  int len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    len = sizeof(sockaddr_in6);
  } else {
    return Fail("lookup " + addr + ": unrecognized address");
  }
  wchar_t host[NI_MAXHOST];
  // NI_NAMEREQD: an address without a name is a failure, not its own text.
  int rc = ::GetNameInfoW(reinterpret_cast<sockaddr*>(&ss), len, host, NI_MAXHOST, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) {
    std::string why = (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) ? "no such host" : SystemMessage(static_cast<DWORD>(rc));
    return Fail("lookup " + addr + ": " + why);
  }
  return std::vector<std::string>{Narrow(host)};
}

}  // namespace pv
