#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "discover/hostnames.h"

namespace pv {

Result<std::string> SystemNameOfAddress(const std::string& literal) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* ai = nullptr;
  if (int rc = getaddrinfo(literal.c_str(), nullptr, &hints, &ai); rc != 0) return Fail(gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(ai, freeaddrinfo);
  char host[NI_MAXHOST];
  // NI_NAMEREQD: an address without a name is a failure, not its own text.
  int rc = getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) return Fail(gai_strerror(rc));
  return std::string(host);
}

}  // namespace pv
