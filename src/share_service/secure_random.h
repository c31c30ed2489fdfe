#pragma once
// Tokens and secrets from the system's secure random source.

#include <string>
#include <string_view>

#include "base/error.h"

namespace pv::share {

/// n bytes from getrandom(2); fails only when the kernel refuses.
Result<std::string> RandomBytes(size_t n);

/// Base64 with the URL- and file-name-safe alphabet (A-Z a-z 0-9 - _), no
/// padding.
std::string Base64Url(std::string_view bytes);

/// A new share token: 24 random bytes (192 bits) as 32 URL-safe characters.
Result<std::string> NewToken();

/// True for text of a token's shape: exactly 32 characters of the URL-safe
/// alphabet. Anything else cannot name a report.
bool IsTokenShape(std::string_view text);

/// Compares two secrets in time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace pv::share
