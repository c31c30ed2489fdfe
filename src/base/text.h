#pragma once
// Small text helpers shared across the program. Texts are UTF-8; text that
// comes from other programs or from the network may not be valid UTF-8 and
// is repaired before it is written anywhere that demands it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

/// Decodes the UTF-8 sequence at s[i]; width is its length in bytes, or 0
/// when the bytes there are not a valid sequence (the result is then 0).
char32_t DecodeUtf8(std::string_view s, size_t i, size_t& width);
/// Number of characters (code points) in a UTF-8 text; a byte that is not
/// part of a valid sequence counts as one character.
size_t CharCount(std::string_view s);
/// Pads s on the right with spaces to `width` characters (not bytes).
std::string PadRight(std::string_view s, size_t width);
/// True when s is valid UTF-8.
bool IsValidUtf8(std::string_view s);
/// s with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

std::string_view TrimSpace(std::string_view s);
std::string ToLowerAscii(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
/// s without every trailing "/".
std::string_view TrimTrailingSlashes(std::string_view s);

/// The one way an endpoint is written: "host:port", with the host in
/// brackets when it holds a colon (an IPv6 address): "[fd00::2]:8005".
std::string JoinHostPort(std::string_view host, std::string_view port);
std::string JoinHostPort(std::string_view host, uint16_t port);

}  // namespace pv
