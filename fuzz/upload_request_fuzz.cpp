// The share service's decoding of an upload body (POST /api/public/pathvigil)
// over any body a client may send.

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "fuzz_check.h"
#include "share_service/upload_request.h"

namespace {

// The body the program would send for an upload, built back from what was
// decoded.
std::string Encode(const pv::share::Upload& up) {
  nlohmann::json m;
  m["process"] = up.Meta.Process;
  m["pid"] = up.Meta.PID;
  m["endpoint"] = up.Meta.Endpoint;
  m["remote_ip"] = up.Meta.RemoteIP;
  m["duration_s"] = up.Meta.DurationS;
  m["generated"] = up.Meta.Generated;
  m["likely"] = up.Meta.Likely;
  m["app"] = up.Meta.App;
  m["version"] = up.Meta.Version;
  nlohmann::json j;
  j["html"] = up.Html;
  j["csv"] = up.Csv;
  j["verdict"] = up.Verdict;
  j["meta"] = std::move(m);
  return j.dump();
}

bool Same(const pv::share::Upload& a, const pv::share::Upload& b) {
  return a.Html == b.Html && a.Csv == b.Csv && a.Verdict == b.Verdict && a.Meta.Process == b.Meta.Process &&
         a.Meta.PID == b.Meta.PID && a.Meta.Endpoint == b.Meta.Endpoint && a.Meta.RemoteIP == b.Meta.RemoteIP &&
         a.Meta.DurationS == b.Meta.DurationS && a.Meta.Generated == b.Meta.Generated &&
         a.Meta.Likely == b.Meta.Likely && a.Meta.App == b.Meta.App && a.Meta.Version == b.Meta.Version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = pv::fuzz::Text(data, size);
  auto r = pv::share::ParseUpload(body);
  if (!r) {
    // The message is the text of the 400 answer.
    PV_FUZZ_CHECK(!r.error().Message().empty());
    return 0;
  }
  // What is stored and listed on the desk is valid UTF-8 ...
  for (const std::string* s : {&r->Html, &r->Csv, &r->Verdict, &r->Meta.Process, &r->Meta.Endpoint,
                               &r->Meta.RemoteIP, &r->Meta.Generated, &r->Meta.Likely, &r->Meta.App,
                               &r->Meta.Version})
    PV_FUZZ_CHECK(pv::IsValidUtf8(*s));
  // ... and the same upload, sent again the way the program writes it,
  // decodes to the same report.
  auto again = pv::share::ParseUpload(Encode(*r));
  PV_FUZZ_CHECK(again.has_value());
  PV_FUZZ_CHECK(Same(*r, *again));
  return 0;
}
