#pragma once
// A TCP table whose contents a test sets: connections appear, vanish, move
// to another port or process, or the table fails to read. The layers above
// the table (sessions, the hub, the controller) are tested against it.

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "discover/conn.h"
#include "discover/tcp_table.h"

namespace pv {

class ScriptedTable : public TableSource {
 public:
  ScriptedTable() = default;
  explicit ScriptedTable(std::vector<Conn> conns) : current_(std::move(conns)) {}

  /// The next queued table when there is one (it becomes the current table),
  /// else the current table; the set error while failing.
  Result<std::vector<Conn>> Snapshot() override;

  /// Makes conns the current table; ends a failure and drops queued tables.
  void Set(std::vector<Conn> conns);
  /// Queues a table for one later snapshot; snapshots take queued tables in
  /// order, and the last one taken stays current.
  void Push(std::vector<Conn> conns);
  /// Every snapshot fails with err until the next Set.
  void Fail(Error err);

  /// Snapshots taken so far, failed ones included.
  size_t Calls() const;
  /// Snapshots that failed.
  size_t FailedCalls() const;

 private:
  mutable std::mutex mu_;
  std::vector<Conn> current_;
  std::deque<std::vector<Conn>> queue_;
  bool failing_ = false;
  Error err_;
  size_t calls_ = 0;
  size_t failedCalls_ = 0;
};

/// An established connection from 192.168.1.20:localPort, as the tests put
/// it in a scripted table.
Conn EstablishedConn(std::string remote, uint16_t remotePort, uint16_t localPort, uint32_t pid, std::string process,
                     uint64_t bytesOut = 0);

}  // namespace pv
