// HTML escaping over any text, and the single-stream page with that text as
// the process name, the streamer name and an event message. Escaped text
// holds no raw < > " ' and no & that does not start one of the five
// entities, and reads back to the text (with invalid UTF-8 and NUL turned
// into U+FFFD). In the page, what stands between two markers around the
// text obeys the same rule: no outside text adds markup.

#include <chrono>
#include <string>

#include "base/safe_text.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "report/html.h"
#include "report/page_parts.h"
#include "report_dir.h"

namespace {

constexpr std::string_view kEntities[] = {"&amp;", "&lt;", "&gt;", "&#34;", "&#39;"};
constexpr std::string_view kDecoded[] = {"&", "<", ">", "\"", "'"};

// Checks the escaped form and returns it decoded.
std::string CheckAndDecode(std::string_view esc) {
  std::string out;
  for (size_t i = 0; i < esc.size();) {
    char c = esc[i];
    PV_FUZZ_CHECK(c != '<' && c != '>' && c != '"' && c != '\'' && c != '\0');
    if (c != '&') {
      out += c;
      i++;
      continue;
    }
    bool known = false;
    for (size_t k = 0; k < std::size(kEntities); k++) {
      if (esc.substr(i).starts_with(kEntities[k])) {
        out += kDecoded[k];
        i += kEntities[k].size();
        known = true;
        break;
      }
    }
    PV_FUZZ_CHECK(known);
  }
  return out;
}

// The text as the page shows it: control characters, direction overrides
// and invalid UTF-8 become U+FFFD, as on the console.
std::string Repaired(std::string_view text) { return pv::SafeText(text); }

constexpr std::string_view kOpen = "\xE2\x9F\xA6pvfz:";  // "⟦pvfz:"
constexpr std::string_view kClose = ":pvfz\xE2\x9F\xA7";  // ":pvfz⟧"

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const pv::fuzz::ReportDir dir;
  std::string_view text = pv::fuzz::Text(data, size);

  std::string esc = pv::EscapeHTML(text);
  PV_FUZZ_CHECK(pv::IsValidUtf8(esc));
  PV_FUZZ_CHECK(CheckAndDecode(esc) == Repaired(text));
  std::string appended = "x";
  pv::AppendEscaped(appended, text);
  PV_FUZZ_CHECK(appended == "x" + esc);

  // The markers must stay unique in the page.
  if (text.find("pvfz") != std::string_view::npos) return 0;
  std::string marked = std::string(kOpen) + std::string(text) + std::string(kClose);
  auto t0 = pv::TimePoint{std::chrono::seconds(1740839130)};
  pv::Sample s;
  s.Time = t0;
  s.TCPConnected = true;
  s.LiveIsLive = true;
  s.LiveStreamer = marked;
  pv::Event e{t0, pv::kLiveOn, marked, 0};
  pv::SampleList samples{s};
  pv::EventList events{e};
  pv::Meta meta;
  meta.GeneratedAt = t0;
  meta.Process = marked;
  meta.Endpoint = "198.18.0.2:8005";
  std::string path = dir.File("page.html");
  PV_FUZZ_CHECK(pv::WriteHTML(path, samples, events, meta, pv::Analyze(samples, events)).has_value());
  std::string page = pv::fuzz::ReadAll(path);
  size_t found = 0;
  for (size_t at = page.find(kOpen); at != std::string::npos; at = page.find(kOpen, at)) {
    at += kOpen.size();
    size_t end = page.find(kClose, at);
    PV_FUZZ_CHECK(end != std::string::npos);
    CheckAndDecode(std::string_view(page).substr(at, end - at));
    found++;
  }
  // The process name and the event message are always on the page.
  PV_FUZZ_CHECK(found >= 2);
  return 0;
}
