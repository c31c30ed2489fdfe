/*
 * Builds the support desk's HTML as strings: a sign-in page and a paged, filterable list of shared
 * reports. Both start with Head, which joins the shared report style and kStyle. RenderDesk then
 * adds the filter form, one table row per report, the pager and a sign-out form. Values from the
 * query and from stored rows pass through EscapeHTML, and query values in pager links are also
 * percent-escaped by UrlEscape. Each delete and sign-out form carries the csrf value the caller
 * supplies.
 */
#include "share_service/desk_page.h"

#include <time.h>

#include <chrono>

#include <fmt/format.h>

#include "base/duration.h"
#include "report/page_parts.h"
#include "report/verdict.h"

namespace pv::share {
namespace {

// The desk's table and form pieces after the report pages' palette and
// card style (kPageBaseStyle). Verdict badges take the same colours as the
// report's verdict card.
constexpr std::string_view kStyle = R"(.label{font-size:.75rem;text-transform:uppercase;letter-spacing:.06em;color:var(--muted)}
.muted{color:var(--muted)}
table{width:100%;border-collapse:collapse;font-size:.85rem}
th,td{text-align:left;padding:.4rem .5rem;border-bottom:1px solid #2a3542;vertical-align:top}
th{color:var(--muted);font-weight:600}
a{color:var(--accent)}
.badge{display:inline-block;border-left:4px solid var(--accent);padding:0 .4rem;font-family:monospace;white-space:nowrap}
.badge.client_path{border-left-color:var(--warn);color:var(--warn)}
.badge.server_side{border-left-color:var(--bad);color:var(--bad)}
.badge.stable{border-left-color:var(--ok);color:var(--ok)}
form.filter{display:flex;flex-wrap:wrap;gap:.75rem;align-items:end}
input,select,button{background:#0c1015;color:var(--text);border:1px solid #2a3542;border-radius:6px;padding:.35rem .6rem;font:inherit}
button{cursor:pointer}
button.danger{color:var(--bad)}
.pager{display:flex;gap:1rem;margin-top:.75rem}
.err{color:var(--bad)}
)";

// The order of the verdict options in the filter, after the leading "all".
constexpr const char* kCodes[] = {kLikelyClientPath, kLikelyServerSide, kLikelyMixed, kLikelyInconclusive,
                                  kLikelyStable};

// The title is escaped, and the base style comes before kStyle, so the desk's rules override it
// where they overlap.
std::string Head(std::string_view title) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  out += EscapeHTML(title);
  out += "</title>\n<style>\n";
  out += kPageBaseStyle;
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";
  return out;
}

// Query-string escaping of a value (RFC 3986 unreserved stay as they are).
std::string UrlEscape(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    // Each byte is judged alone, so every byte of a multi-byte character becomes its own %XX. For
    // example, "a b" becomes "a%20b".
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string PageLink(const ListQuery& q, int page) {
  // The link goes inside an href attribute, so the separators are written as &amp;. UrlEscape's
  // output has only letters, digits, "-", "_", ".", "~" and "%", so it needs no HTML escaping.
  return fmt::format("/desk?likely={}&amp;q={}&amp;page={}", UrlEscape(q.Likely), UrlEscape(q.Text), page);
}

// Text without a newline is returned whole, and text that starts with a newline gives an empty
// string.
std::string FirstLine(const std::string& text) {
  size_t nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(0, nl);
}

}  // namespace

// gmtime_r gives the time in UTC whatever the local zone is. tm_year counts from 1900 and tm_mon
// from 0, hence the additions.
std::string FormatUtc(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string RenderLogin(const std::string& message) {
  std::string out = Head("Pathvigil share \u2014 support desk");
  out += "<h1>Support desk</h1>\n<p class=\"sub\">Shared Pathvigil reports \u2014 sign in to see the list.</p>\n";
  out += "<div class=\"card\">\n";
  // The sign-in error appears only when there is one, escaped inside the card above the form.
  if (!message.empty()) out += "<p class=\"err\">" + EscapeHTML(message) + "</p>\n";
  out += "<form method=\"post\" action=\"/desk/login\">\n"
         "<label class=\"label\" for=\"pw\">Password</label><br>\n"
         "<input id=\"pw\" type=\"password\" name=\"password\" autocomplete=\"current-password\" autofocus>\n"
         "<button type=\"submit\">Sign in</button>\n</form>\n</div>\n</body>\n</html>\n";
  return out;
}

std::string RenderDesk(const ListPage& page, const ListQuery& q, const std::string& csrf) {
  // Built once and repeated in every row's delete form and in the sign-out form.
  const std::string csrfField = "<input type=\"hidden\" name=\"csrf\" value=\"" + EscapeHTML(csrf) + "\">";
  std::string out = Head("Pathvigil share \u2014 support desk");
  out += "<h1>Support desk</h1>\n<p class=\"sub\">Shared Pathvigil reports, newest first.</p>\n";

  out += "<div class=\"card\">\n<form class=\"filter\" method=\"get\" action=\"/desk\">\n"
         "<div><div class=\"label\">Verdict</div><select name=\"likely\">\n<option value=\"\">all</option>\n";
  for (const char* code : kCodes) {
    // An option is marked only when q.Likely equals its code exactly. Otherwise none is marked and
    // the browser shows the first option, "all".
    out += fmt::format("<option value=\"{0}\"{1}>{0}</option>\n", code, q.Likely == code ? " selected" : "");
  }
  out += "</select></div>\n<div><div class=\"label\">Search</div><input type=\"search\" name=\"q\" value=\"" +
         EscapeHTML(q.Text) + "\" placeholder=\"process, endpoint or verdict\"></div>\n"
         "<button type=\"submit\">Filter</button>\n</form>\n</div>\n";

  out += "<div class=\"card\">\n";
  if (page.Rows.empty()) {
    out += "<p class=\"muted\">No reports.</p>\n";
  } else {
    out += "<table>\n<thead><tr><th>Uploaded</th><th>Verdict</th><th>Process</th><th>Endpoint</th>"
           "<th>Duration</th><th>Summary</th><th>Report</th><th></th></tr></thead>\n<tbody>\n";
    for (const auto& r : page.Rows) {
      out += "<tr><td>" + FormatUtc(r.Created) + "</td>";
      // The verdict code becomes a CSS class. Only client_path, server_side and stable have
      // colours of their own, and other codes keep the accent border.
      out += "<td><span class=\"badge " + EscapeHTML(r.Likely) + "\" title=\"" + EscapeHTML(LikelyLabel(r.Likely)) +
             "\">" + EscapeHTML(r.Likely) + "</span></td>";
      out += "<td>" + EscapeHTML(r.Process) + "</td><td>" + EscapeHTML(r.Endpoint) + "</td>";
      out += "<td>" + FormatDuration(std::chrono::seconds(r.DurationS)) + "</td>";
      out += "<td>" + EscapeHTML(FirstLine(r.Verdict)) + "</td>";
      // Tokens are of the URL-safe alphabet; escaping keeps that a fact here.
      out += "<td><a href=\"/diag/" + EscapeHTML(r.Token) +
             "\" target=\"_blank\" rel=\"noopener noreferrer\">open</a> \u00B7 <a href=\"/diag/" +
             EscapeHTML(r.Token) + ".csv\">csv</a></td>";
      out += "<td><form method=\"post\" action=\"/desk/delete\">" + csrfField +
             "<input type=\"hidden\" name=\"token\" value=\"" + EscapeHTML(r.Token) +
             "\"><button class=\"danger\" type=\"submit\">Delete</button></form></td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }
  // A per-page count that is not positive counts as 50. The page count rounds up: a Total of 101
  // with 50 per page gives (101 + 49) / 50 = 3.
  int per = q.PerPage > 0 ? q.PerPage : 50;
  int64_t pages = (page.Total + per - 1) / per;
  out += fmt::format("<div class=\"pager\"><span class=\"muted\">{} report{} \u00B7 page {} of {}</span>", page.Total,
                     page.Total == 1 ? "" : "s", q.Page + 1, pages < 1 ? 1 : pages);
  // "newer" points at the previous page and "older" at the next. Each appears only when that page
  // exists.
  if (q.Page > 0) out += "<a href=\"" + PageLink(q, q.Page - 1) + "\">\u2190 newer</a>";
  if (q.Page + 1 < pages) out += "<a href=\"" + PageLink(q, q.Page + 1) + "\">older \u2192</a>";
  out += "</div>\n</div>\n";
  out += "<form method=\"post\" action=\"/desk/logout\">" + csrfField +
         "<button type=\"submit\">Sign out</button></form>\n</body>\n</html>\n";
  return out;
}

}  // namespace pv::share
