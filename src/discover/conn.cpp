#include "discover/conn.h"

namespace pv {

std::string Conn::Key() const {
  return LocalAddr + ":" + std::to_string(LocalPort) + "->" + RemoteAddr + ":" + std::to_string(RemotePort) + "#" +
         std::to_string(PID);
}

std::string Conn::RemoteEndpoint() const {
  return (RemoteHost.empty() ? RemoteAddr : RemoteHost) + ":" + std::to_string(RemotePort);
}

}  // namespace pv
