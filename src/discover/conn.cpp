/*
 * Builds a connection's identity key, and the remote endpoint shown with its name when one is
 * known.
 */
#include "discover/conn.h"

#include "base/text.h"

namespace pv {

std::string Conn::Key() const {
  return JoinHostPort(LocalAddr, LocalPort) + "->" + JoinHostPort(RemoteAddr, RemotePort) + "#" + std::to_string(PID);
}

std::string Conn::RemoteEndpoint() const {
  return JoinHostPort(RemoteHost.empty() ? RemoteAddr : RemoteHost, RemotePort);
}

}  // namespace pv
