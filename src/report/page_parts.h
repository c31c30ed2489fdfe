#pragma once
// Pieces shared by the two report pages: escaping, the document head with
// its style sheet, and the event and sample tables.

#include <string>
#include <string_view>

#include "monitor/records.h"
#include "report/out_file.h"
#include "report/text_forms.h"

namespace pv {

inline constexpr size_t kPageBuffer = 64 * 1024;  // bytes
inline constexpr unsigned kPageMode = 0666;

/// Appends text escaped for HTML element content and quoted attribute
/// values: & < > " ' become &amp; &lt; &gt; &#34; &#39;, NUL and invalid
/// UTF-8 become U+FFFD.
void AppendEscaped(std::string& out, std::string_view text);
std::string EscapeHTML(std::string_view text);

/// The palette, body, heading and card rules that open every page's style
/// sheet: the report pages and the share service's desk look alike.
inline constexpr std::string_view kPageBaseStyle =
    R"(:root{--bg:#0f1419;--card:#1a222c;--text:#e7ecf1;--muted:#8b9aab;--ok:#3ddc97;--warn:#f5a623;--bad:#ff6b6b;--accent:#5b9fd4}
body{font-family:"Segoe UI",system-ui,sans-serif;margin:0;padding:2rem;background:var(--bg);color:var(--text);line-height:1.45}
h1{font-size:1.4rem;margin:0 0 .25rem}
.sub{color:var(--muted);margin:0 0 1.5rem}
.card{background:var(--card);border-radius:10px;padding:1.25rem 1.5rem;margin:0 0 1rem}
)";

/// "<!DOCTYPE html>" through the opening <body> tag, with the style sheet;
/// extraStyle goes at the sheet's end (rules only some pages need).
void WritePageHead(BufferedWriter& w, std::string_view title, std::string_view extraStyle = {});
void WritePageEnd(BufferedWriter& w);

/// The events table, or the "No notable events." paragraph.
void WriteEventsTable(BufferedWriter& w, LocalTimeCache& clock, const EventList& events);

/// Which sample column follows "Loss": the live reading (single-stream page)
/// or the connection cycle (multi-stream page).
enum class SampleColumn { Live, Cycle };
void WriteSamplesTable(BufferedWriter& w, LocalTimeCache& clock, const SampleList& samples, SampleColumn col);

/// A key and value pair; value is already markup.
void AppendPair(std::string& out, std::string_view key, std::string_view valueHTML);

}  // namespace pv
