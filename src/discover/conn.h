#pragma once
// One established IPv4 TCP connection of this PC, as the TCP table gives it,
// with what scoring adds later.

#include <cstdint>
#include <string>
#include <vector>

namespace pv {

struct Conn {
  std::string LocalAddr;      // dotted IPv4
  uint16_t LocalPort = 0;
  std::string RemoteAddr;     // dotted IPv4
  uint16_t RemotePort = 0;
  std::string RemoteHost;     // empty in a snapshot; set by EnrichHostnames
  std::string State;          // always "ESTABLISHED" in a snapshot
  uint32_t PID = 0;
  std::string Process;        // executable base name, "pid:N", empty for PID 0
  uint64_t BytesOut = 0;      // data bytes sent (acknowledged); 0 = unavailable
  uint64_t BytesIn = 0;       // data bytes received; 0 = unavailable
  int64_t Score = 0;          // set by ScoreCandidates
  std::vector<std::string> Reasons;

  /// "local:port->remote:port#pid": one connection of one process.
  std::string Key() const;
  /// "host:port" with RemoteHost when set, else RemoteAddr.
  std::string RemoteEndpoint() const;
};

}  // namespace pv
