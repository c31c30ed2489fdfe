#pragma once
// The PC's table of established TCP connections (IPv4 and IPv6) with owning processes
// and byte counters. Abstract so that the layers above can be tested with a
// Scripted table whose connections appear, vanish and move; the real one
// reads the operating system's table.

#include <memory>
#include <vector>

#include "base/error.h"
#include "discover/conn.h"

namespace pv {

/// What a snapshot may leave out.
struct TableFilter {
  /// Connections whose remote end is a loopback address (127.0.0.0/8, ::1,
  /// IPv4-mapped 127.x): a busy PC holds thousands of them, and no stream
  /// goes to loopback unless a target was typed in that way.
  bool LoopbackPeers = true;
};

class TableSource {
 public:
  virtual ~TableSource() = default;
  /// The established connections with a real remote address, in the
  /// order of the OS table. Safe to call from many threads at once.
  virtual Result<std::vector<Conn>> Snapshot() = 0;
  /// Snapshot() without what `filter` leaves out. The system table lets the
  /// kernel drop those rows; this default drops them afterwards.
  virtual Result<std::vector<Conn>> SnapshotFiltered(const TableFilter& filter);

  /// The operating system's table (one shared instance per process).
  static std::shared_ptr<TableSource> System();
  /// A new, independent reader of the operating system's table with its own
  /// caches; System() is the one the program shares.
  static std::unique_ptr<TableSource> CreateSystem();
};

}  // namespace pv
