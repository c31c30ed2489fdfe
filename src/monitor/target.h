#pragma once
// What one runner monitors: the server end of an encoder's connection.

#include <cstdint>
#include <string>

namespace pv {

struct Target {
  std::string RemoteIP;     // server address (dotted IPv4 or IPv6 text); empty = not set
  uint16_t RemotePort = 0;  // server port; 0 = not set
  std::string Hostname;     // server host name; may be empty or a literal
  uint32_t PID = 0;         // encoder process id
  std::string Process;      // encoder executable base name, "pid:N" or "(manual)"
  std::string NPURL;        // Now Playing base URL, or empty

  /// Hostname when it is a name (not an address literal), else RemoteIP.
  std::string HostForProbe() const;
  /// JoinHostPort of the HostForProbe choice: "[fd00::2]:8005" for IPv6.
  std::string Addr() const;
};

}  // namespace pv
