#pragma once
// The station's public Now Playing API: whether a live presenter (a
// streamer) is on air, and under which name. The server's view of the
// encoder connection, compared by the runner with the PC's own view.

#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"

namespace pv {

struct NowPlaying {
  bool Live = false;
  std::string Streamer;  // valid UTF-8 (invalid bytes from the server replaced)
};

/// Reads GET <url without trailing slashes>/api/nowplaying. `timeout`
/// bounds the whole exchange (connect, redirects, body). The reply is either
/// one station record or an array of them; in the array form the first live
/// station wins, else the first station. Errors: transport errors, "HTTP %d"
/// for any status other than 200, JSON errors, "empty nowplaying" for [].
/// Safe to call from many threads at once; keeps no state between calls.
Result<NowPlaying> FetchNowPlayingLive(const std::string& url, Duration timeout);

/// "https://" + the host part of `host` (a port is dropped); empty for an
/// empty text or an address literal.
std::string GuessNowPlayingURL(std::string_view host);

/// The guessed URL when a Now Playing read through it succeeds (live or
/// not), otherwise empty.
std::string ProbeNowPlayingURL(const std::string& host, Duration timeout);

}  // namespace pv
