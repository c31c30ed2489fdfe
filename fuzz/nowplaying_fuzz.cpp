// The Now Playing reply decoder over any body a station's server may send.

#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "monitor/nowplaying_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = pv::DecodeNowPlayingReply(std::string(pv::fuzz::Text(data, size)));
  if (r) {
    // The name goes into the page, the CSV and the console as it is.
    PV_FUZZ_CHECK(pv::IsValidUtf8(r->Streamer));
  } else {
    PV_FUZZ_CHECK(!r.error().Message().empty());
  }
  return 0;
}
