#pragma once
// The desk password, kept only as a salted slow hash (PBKDF2-HMAC-SHA256):
// the clear text is hashed at start-up and never held afterwards.

#include <string>
#include <string_view>

#include "base/error.h"

namespace pv::share {

class PasswordHash {
 public:
  /// About 0.2 s of one core per check on a current machine, which is what
  /// makes guessing expensive; tests may pass fewer.
  static constexpr int kIterations = 300000;

  static Result<PasswordHash> Make(std::string_view password, int iterations = kIterations);
  bool Verify(std::string_view password) const;

 private:
  PasswordHash() = default;
  std::string salt_;
  std::string hash_;
  int iterations_ = 0;
};

}  // namespace pv::share
