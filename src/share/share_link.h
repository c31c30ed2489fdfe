#pragma once
// What the share service may hand back as a link. The link is printed,
// copied to the clipboard and pasted into a message to the support desk, so
// it must be nothing but a web address; a token is appended to the base
// address, so it must be one plain path segment. Portable: every platform's
// upload checks its answer with these.

#include <cstddef>
#include <string_view>

namespace pv {

/// Longest link accepted: 2,048 characters, what browsers and chat
/// programs keep whole.
inline constexpr size_t kMaxShareLinkLen = 2048;  // characters
/// Longest token accepted: 256 characters.
inline constexpr size_t kMaxShareTokenLen = 256;  // characters

/// True for an absolute http or https address (scheme in any letter case)
/// with a host, of at most kMaxShareLinkLen characters, all printable ASCII
/// other than the space (what an address is made of; anything else is
/// percent-encoded).
bool IsShareLink(std::string_view link);
/// True for 1 to kMaxShareTokenLen characters of the URL-safe set:
/// A–Z, a–z, 0–9, "-", ".", "_" and "~".
bool IsShareToken(std::string_view token);

}  // namespace pv
