#pragma once
// One established TCP connection (IPv4 or IPv6) of this PC, as the TCP table gives it,
// with what scoring adds later.

#include <cstdint>
#include <string>
#include <vector>

namespace pv {

struct Conn {
  std::string LocalAddr;      // dotted IPv4, or IPv6 text (IPv4-mapped shown as IPv4)
  uint16_t LocalPort = 0;
  std::string RemoteAddr;     // as LocalAddr
  uint16_t RemotePort = 0;
  std::string RemoteHost;     // empty in a snapshot; set by EnrichHostnames
  std::string State;          // always "ESTABLISHED" in a snapshot
  uint32_t PID = 0;
  std::string Process;        // executable base name, "pid:N", empty for PID 0
  uint64_t BytesOut = 0;      // bytes sent and acknowledged (Linux also counts the SYN); 0 = unavailable
  uint64_t BytesIn = 0;       // data bytes received; 0 = unavailable
  bool LocalListening = false;  // the local port is one a server of this PC listens on
  int64_t Score = 0;          // set by ScoreCandidates
  std::vector<std::string> Reasons;

  /// "local:port->remote:port#pid" (JoinHostPort forms): one connection of one process.
  std::string Key() const;
  /// JoinHostPort of RemoteHost when set, else of RemoteAddr.
  std::string RemoteEndpoint() const;
};

}  // namespace pv
