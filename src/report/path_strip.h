#pragma once
// The path strip of the report pages: PC → router → provider → harbor, each
// segment coloured by what the hop probes showed (clean, degraded, unknown)
// and named in words too, so it reads without colour and on paper; each hop
// with its address and median RTT. Plain HTML and CSS, no script.

#include <string>
#include <string_view>

#include "report/path_finding.h"

namespace pv {

/// The style rules of the strip and the "Where on the path" line, added to
/// a page's sheet only when the page shows either (pages without path data
/// stay as they were).
std::string_view PathStripStyle();

/// Whether a page showing this finding needs PathStripStyle.
bool ShowsPath(const PathFinding& p);

/// `<p class="where">Where on the path: …</p>` when the finding says where;
/// nothing otherwise.
void AppendWhereLine(std::string& out, const PathFinding& p);

/// The strip under the label "Path", when the run had path data; nothing
/// otherwise.
void AppendPathStrip(std::string& out, const PathFinding& p);

}  // namespace pv
