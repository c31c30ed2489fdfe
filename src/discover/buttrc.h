#pragma once
// The servers the BUTT encoder is set up to stream to, read from its
// configuration file. Read only; nothing is ever written back.
//
// Two layouts are understood, side by side:
//  - "srv_<n>_<field>=value" lines (numbered entries) and bare
//    "address=" / "addr=" / "host=" / "port=" lines that fill the entry
//    touched last (or an entry of their own);
//  - the INI file BUTT itself writes: [main] names its servers in
//    "srv_ent = A;B", and each has a section [A] with "address = …",
//    "port = …", "type = …" and "mount = …".
// Passwords and every other key are skipped, never kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pv {

struct ButtServer {
  std::string Name;        // as configured; may be empty
  std::string Address;     // address or host name, as written
  int64_t Port = 0;        // 0 when missing or not a number
  std::string Type;        // as written (BUTT writes 0 Shoutcast, 1 Icecast)
  std::string Mountpoint;  // as written

  bool operator==(const ButtServer&) const = default;
};

/// The outcome of reading the file. A file that cannot be opened gives no
/// servers and Err; a read that stops early (a read error, an over-long
/// line) gives the servers found before it and Err; otherwise Err is empty.
/// Servers hold only entries with an address and a port above 0: numbered
/// entries in server-number order first, then the INI layout's servers in
/// the order "srv_ent" lists them.
struct ButtRead {
  std::vector<ButtServer> Servers;
  std::optional<Error> Err;
};

/// Longest line accepted, in bytes without its line end (64 KiB).
inline constexpr size_t kMaxButtrcLine = 64 * 1024;
/// Highest server number a "srv_<n>_" line may address. BUTT keeps all its
/// server names within 1000 characters, so real files stay far below this;
/// lines with a higher or a negative number are ignored, which keeps a
/// hostile file from growing the entry list without bound.
inline constexpr int64_t kMaxServerIndex = 1023;

/// Reads the file ButtrcPath() names.
ButtRead ReadButtServers();
/// Reads the file at `path`.
ButtRead ReadButtServers(const std::string& path);

/// Where BUTT keeps its configuration on this platform; BUTTRC, when set
/// and non-empty, names the file instead. Fails when the home folder
/// cannot be determined.
Result<std::string> ButtrcPath();

/// Server number of a "srv_…" key: the first "_"-separated piece that is a
/// decimal integer (saturated to 64 bits), else 0.
int64_t ServerIndex(std::string_view key);

}  // namespace pv
