#include "report/path_strip.h"

#include "report/page_parts.h"
#include "report/text_forms.h"

namespace pv {
namespace {

// Segments are top borders, not backgrounds: borders print even where the
// browser leaves backgrounds out. On paper the strip sits on its own white
// ground (whether or not backgrounds are printed), its texts turn dark and
// the greens and reds deepen to read on white.
constexpr std::string_view kStyle =
    R"(.where{margin:.25rem 0 .5rem}
.path{display:flex;align-items:flex-start;gap:.5rem;margin:.5rem 0 .25rem;font-size:.85rem}
.path .hop{flex:0 0 auto;min-width:6.5rem;text-align:center}
.path .hn{font-weight:600}
.path .ha{color:var(--muted);font-size:.8rem}
.path .seg{flex:1 1 0;min-width:3rem;margin-top:.6rem;padding-top:.2rem;border-top:6px solid var(--muted);text-align:center;font-size:.75rem;color:var(--muted)}
.path .seg.clean{border-top-color:var(--ok);color:var(--ok)}
.path .seg.degraded{border-top-color:var(--bad);color:var(--bad)}
.path .seg.unknown{border-top-style:dashed}
@media print{.path{color:#111;background:#fff;padding:.4rem .5rem;border-radius:6px}.path .ha,.path .seg.unknown{color:#555;border-top-color:#888}.path .seg.clean{border-top-color:#1a9e63;color:#12764a}.path .seg.degraded{border-top-color:#d93636;color:#b71c1c}.path code{background:none}}
)";

constexpr const char* kSegNames[kSegCount] = {"pc-router", "router-provider", "provider-harbor"};

void AppendHop(std::string& out, std::string_view name, const HopReading& hop, bool probesUnavailable) {
  out += "<div class=\"hop\"><div class=\"hn\">";
  out += name;
  out += "</div>";
  if (!hop.Addr.empty()) {
    out += "<code>";
    AppendEscaped(out, hop.Addr);
    out += "</code>";
  }
  out += "<div class=\"ha\">";
  if (hop.MedianRTTMs >= 0) {
    out += "median ";
    out += FmtRTT(hop.MedianRTTMs);
    out += " ms";
    // Beside the run's median, what the hop showed while the harbor's
    // probe was in trouble: the figure the segment's colour comes from.
    if (hop.TroubledRTTMs >= 0) {
      out += "</div><div class=\"ha\">in trouble ";
      out += FmtRTT(hop.TroubledRTTMs);
      out += " ms";
    }
  } else if (probesUnavailable) {
    out += "not probed";
  } else if (hop.Addr.empty()) {
    out += "not found";
  } else {
    out += "no answer";
  }
  out += "</div></div>\n";
}

void AppendSegment(std::string& out, PathSegment seg, HopState state) {
  std::string_view name = HopStateName(state);
  out += "<div class=\"seg ";
  out += name;
  out += "\" data-seg=\"";
  out += kSegNames[seg];
  out += "\">";
  out += name;
  out += "</div>\n";
}

}  // namespace

std::string_view PathStripStyle() { return kStyle; }

bool ShowsPath(const PathFinding& p) { return p.Measured || !p.Text.empty(); }

void AppendWhereLine(std::string& out, const PathFinding& p) {
  if (p.Text.empty()) return;
  out += "<p class=\"where\">Where on the path: <strong>";
  AppendEscaped(out, p.Text);
  out += "</strong></p>\n";
}

void AppendPathStrip(std::string& out, const PathFinding& p) {
  if (!p.Measured) return;
  bool unavailable = !p.Unavailable.empty();
  out += "<div class=\"label sec\">Path</div>\n<div class=\"path\">\n";
  out += "<div class=\"hop\"><div class=\"hn\">PC</div><div class=\"ha\">this computer</div></div>\n";
  AppendSegment(out, kSegPCRouter, p.Segments[kSegPCRouter]);
  AppendHop(out, "router", p.Router, unavailable);
  AppendSegment(out, kSegRouterProvider, p.Segments[kSegRouterProvider]);
  AppendHop(out, "provider", p.Provider, unavailable);
  AppendSegment(out, kSegProviderHarbor, p.Segments[kSegProviderHarbor]);
  // The harbor is probed over TCP, which needs no permission.
  AppendHop(out, "harbor", p.Harbor, false);
  out += "</div>\n";
  if (unavailable) {
    out += "<p class=\"muted\">Path probes: ";
    AppendEscaped(out, p.Unavailable);
    out += "</p>\n";
  }
}

}  // namespace pv
