// The decoder of the share service's answer over any body it may send.

#include "base/text.h"
#include "fuzz_check.h"
#include "share/upload_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = pv::fuzz::Text(data, size);
  auto r = pv::DecodeUploadAnswer(body);
  if (r) {
    // The JSON reader accepts only valid UTF-8 strings, so the link that
    // goes onto the clipboard is valid UTF-8 too.
    PV_FUZZ_CHECK(pv::IsValidUtf8(r->URL));
    PV_FUZZ_CHECK(pv::IsValidUtf8(r->Token));
  } else {
    PV_FUZZ_CHECK(!r.error().Message().empty());
  }
  return 0;
}
