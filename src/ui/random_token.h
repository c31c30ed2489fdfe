#pragma once
// Secrets for the browser face: random bytes from the operating system's
// cryptographic generator, as lower-case hex.

#include <cstddef>
#include <string>

#include "base/error.h"

namespace pv {

/// `bytes` random bytes as 2×bytes hex digits (32 bytes: a 256-bit token).
Result<std::string> RandomHex(std::size_t bytes);

}  // namespace pv
