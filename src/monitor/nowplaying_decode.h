#pragma once
// The decoder of a Now Playing reply body on its own, without the HTTP
// exchange around it: the fuzz targets feed it bodies directly.

#include <string>

#include "base/error.h"
#include "monitor/nowplaying.h"

namespace pv {

/// What FetchNowPlayingLive makes of a 200 reply's body: one station record
/// or an array of them (the first live station wins, else the first).
Result<NowPlaying> DecodeNowPlayingReply(std::string body);

}  // namespace pv
