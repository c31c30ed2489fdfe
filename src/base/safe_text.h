#pragma once
// Text that comes from outside the program (process names, host names,
// streamer names, server answers, the share link) is shown only through
// these helpers. A terminal obeys control characters: an escape sequence
// in a streamer name could set the clipboard, clear the screen or retitle
// the window, a carriage return could forge a line, and the Unicode
// direction overrides can make a text read differently from what it holds.
// Every such character is replaced by a visible stand-in, so the text shows
// what it holds and does nothing else.

#include <cstddef>
#include <string>
#include <string_view>

namespace pv {

/// What stands in for a control character and for bytes that are not valid
/// UTF-8: U+FFFD, the replacement character.
inline constexpr std::string_view kStandIn = "\xEF\xBF\xBD";
/// How many characters of a server's text are echoed: 200.
inline constexpr size_t kEchoChars = 200;

/// When the bytes at s[i] are a control character — C0 other than tab,
/// DEL, C1 (U+0080–U+009F), or a bidirectional embedding, override or
/// isolate (U+202A–U+202E, U+2066–U+2069) — or a byte that does not start
/// a valid UTF-8 sequence, returns how many bytes to replace by kStandIn;
/// otherwise 0.
size_t UnsafeLen(std::string_view s, size_t i);
/// True when SafeText(s) would return s unchanged.
bool IsSafeText(std::string_view s);
/// Appends s to out with every unsafe sequence replaced by kStandIn.
void AppendSafeText(std::string& out, std::string_view s);
/// s with every unsafe sequence replaced by kStandIn.
std::string SafeText(std::string_view s);
/// SafeText(s), cut to at most maxChars characters: a longer text keeps its
/// first maxChars − 1 characters and ends with "…" (U+2026).
std::string EchoText(std::string_view s, size_t maxChars = kEchoChars);

}  // namespace pv
