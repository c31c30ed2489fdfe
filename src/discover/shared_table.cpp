#include "discover/shared_table.h"

#include <utility>

namespace pv {

SharedTable::SharedTable(std::shared_ptr<TableSource> source, Duration maxAge)
    : source_(std::move(source)), maxAge_(maxAge) {}

Result<SharedTable::Reading> SharedTable::Get(uint64_t* seen) {
  std::lock_guard lk(mu_);
  auto now = std::chrono::steady_clock::now();
  if (current_ && number_ != *seen && now - takenAt_ < maxAge_) {
    *seen = number_;
    return current_;
  }
  auto conns = source_->Snapshot();
  if (!conns) return Fail(conns.error());
  current_ = std::make_shared<const std::vector<Conn>>(std::move(*conns));
  number_++;
  takenAt_ = now;
  *seen = number_;
  return current_;
}

uint64_t SharedTable::Reads() const {
  std::lock_guard lk(mu_);
  return number_;
}

}  // namespace pv
