#pragma once
// One stream's share of a multi-stream report: its meta, its records and
// its own verdict.

#include "monitor/path_map.h"
#include "monitor/records.h"
#include "report/meta.h"
#include "report/verdict.h"

namespace pv {

/// One stream's share of a multi-stream report.
struct StreamBundle {
  pv::Meta Meta;
  SampleList Samples;  // oldest first
  EventList Events;    // oldest first
  pv::PathMap Path;    // the hops the stream's path probes watched
  pv::Verdict Verdict; // Analyze of Samples and Events
};

}  // namespace pv
