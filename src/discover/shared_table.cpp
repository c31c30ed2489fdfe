/*
 * Filters connection snapshots and shares one immutable reading among callers under a mutex.
 * Readings are numbered, so each caller is given one that differs from the last it saw.
 */
#include "discover/shared_table.h"

#include <utility>

#include "discover/score.h"

namespace pv {

Result<std::vector<Conn>> TableSource::SnapshotFiltered(const TableFilter& filter) {
  auto conns = Snapshot();
  // A failed snapshot is passed on as it is. When loopback peers are wanted, nothing is removed.
  if (!conns || filter.LoopbackPeers) return conns;
  std::erase_if(*conns, [](const Conn& c) { return IsLoopback(c.RemoteAddr); });
  return conns;
}

SharedTable::SharedTable(std::shared_ptr<TableSource> source, Duration maxAge)
    : source_(std::move(source)), maxAge_(maxAge) {}

Result<SharedTable::Reading> SharedTable::Get(uint64_t* seen) {
  std::lock_guard lk(mu_);
  auto now = std::chrono::steady_clock::now();
  // Reuse needs all three tests to hold. With maxAge_ zero the age test never holds, and the first
  // call finds current_ null.
  if (current_ && number_ != *seen && now - takenAt_ < maxAge_) {
    *seen = number_;
    return current_;
  }
  TableFilter filter;
  filter.LoopbackPeers = loopbackPeers_;
  auto conns = source_->SnapshotFiltered(filter);
  // A failure leaves current_, number_ and *seen as they were.
  if (!conns) return Fail(conns.error());
  current_ = std::make_shared<const std::vector<Conn>>(std::move(*conns));
  number_++;
  takenAt_ = now;
  *seen = number_;
  return current_;
}

void SharedTable::SetLoopbackPeers(bool wanted) {
  std::lock_guard lk(mu_);
  if (wanted == loopbackPeers_) return;
  loopbackPeers_ = wanted;
  current_.reset();  // a reading taken without them must not be handed out
}

uint64_t SharedTable::Reads() const {
  std::lock_guard lk(mu_);
  return number_;
}

}  // namespace pv
