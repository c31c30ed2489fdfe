#pragma once
// The PC's table of established TCP connections (IPv4 and IPv6) with owning processes
// and byte counters. Abstract so that the layers above can be tested with a
// scripted table whose connections appear, vanish and move; the real one
// reads the operating system's table.

#include <memory>
#include <vector>

#include "base/error.h"
#include "discover/conn.h"

namespace pv {

class TableSource {
 public:
  virtual ~TableSource() = default;
  /// The established connections with a real remote address, in the
  /// order of the OS table. Safe to call from many threads at once.
  virtual Result<std::vector<Conn>> Snapshot() = 0;

  /// The operating system's table (one shared instance per process).
  static std::shared_ptr<TableSource> System();
  /// A new, independent reader of the operating system's table with its own
  /// caches; System() is the one the program shares.
  static std::unique_ptr<TableSource> CreateSystem();
};

/// Snapshot of the system table.
inline Result<std::vector<Conn>> Snapshot() { return TableSource::System()->Snapshot(); }

}  // namespace pv
