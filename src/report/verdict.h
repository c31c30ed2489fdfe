#pragma once
// The verdict analysis: what one stream's samples and events say about where
// its dropouts came from, and the overall verdict of a run that watched
// several streams.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/timefmt.h"
#include "monitor/records.h"
#include "monitor/path_map.h"
#include "report/meta.h"
#include "report/path_finding.h"

namespace pv {

// Verdict codes: where the dropouts most likely came from.
inline constexpr const char* kLikelyClientPath = "client_path";
inline constexpr const char* kLikelyServerSide = "server_side";
inline constexpr const char* kLikelyMixed = "mixed";
inline constexpr const char* kLikelyInconclusive = "inconclusive";
inline constexpr const char* kLikelyStable = "stable";

struct Verdict {
  std::string Summary;               // one sentence for people
  std::string Likely;                // one of the kLikely* codes
  std::vector<std::string> Details;  // supporting figures, fixed order
  PathFinding Path{};                // where on the path the trouble sat, from the hop probes
};

struct StreamBundle;  // report/stream_bundle.h

/// The display label of a verdict code; an unknown code is its own label.
std::string LikelyLabel(std::string_view code);

/// The verdict for one stream. Pure: never fails, never changes its inputs.
Verdict Analyze(const SampleList& samples, const EventList& events);

/// The same, with where on the path the trouble sat (Verdict.Path).
Verdict Analyze(const SampleList& samples, const EventList& events, const PathMap& path);

/// The overall verdict of several streams, from each bundle's own verdict,
/// its events, endpoint and process (the samples are not read again). When
/// every client_path stream located its trouble in the same place, the
/// overall verdict's Path says where (without hops: each stream has its own).
Verdict AnalyzeMulti(const std::vector<StreamBundle>& bundles);

}  // namespace pv

// StreamBundle holds a Verdict, so its header comes after Verdict's; it is
// included here so that users of AnalyzeMulti get it with this header.
#include "report/stream_bundle.h"
