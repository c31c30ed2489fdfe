#pragma once
// The one owner of a POSIX file descriptor: closed on every way out, moved
// rather than copied. Only Linux files include it.

#include <unistd.h>

#include <utility>

namespace pv {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it (to an owner that closes
  /// it another way, such as fdopendir).
  int Release() { return std::exchange(fd_, -1); }
  /// Closes the descriptor now (a failed close is not reported).
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace pv
