#pragma once
// One connection-table reading shared by every stream of a hub. Each stream
// asks for the table on its own tick; the first to ask after the reading
// has aged past the interval takes a new one, and the others reuse it. A
// caller never gets the same reading twice, so a stream always compares
// byte counters of two different readings.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "discover/conn.h"
#include "discover/tcp_table.h"

namespace pv {

class SharedTable {
 public:
  using Reading = std::shared_ptr<const std::vector<Conn>>;

  /// maxAge: how long a reading may be handed out again (zero: every call
  /// reads the table).
  SharedTable(std::shared_ptr<TableSource> source, Duration maxAge);

  /// A reading no older than maxAge that differs from the one whose number
  /// *seen holds (0 = none yet); *seen is set to the number of the answer.
  /// Safe to call from many threads at once; callers that arrive while a
  /// reading is being taken wait for it (a local table read, never the
  /// network).
  Result<Reading> Get(uint64_t* seen);

  /// Whether readings hold connections to loopback peers (at first: yes).
  /// A hub leaves them out until it watches a loopback target.
  void SetLoopbackPeers(bool wanted);

  /// How many times the underlying table has been read.
  uint64_t Reads() const;

 private:
  const std::shared_ptr<TableSource> source_;
  const Duration maxAge_;
  mutable std::mutex mu_;
  bool loopbackPeers_ = true;
  Reading current_;
  uint64_t number_ = 0;
  std::chrono::steady_clock::time_point takenAt_;
};

}  // namespace pv
