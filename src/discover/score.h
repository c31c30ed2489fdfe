#pragma once
// Picks the established connections that look like an audio encoder
// streaming to a radio server's live input, scores each with reasons a
// presenter can read, and orders them best first.

#include <string>
#include <unordered_map>
#include <vector>

#include "discover/conn.h"

namespace pv {

/// Points a candidate needs to be kept.
inline constexpr int64_t kCandidateThreshold = 20;

/// Scores every ESTABLISHED, non-loopback connection of `conns` and returns
/// copies of those scoring kCandidateThreshold or more, highest score first.
/// `prev` maps Conn::Key() to the same connection in an earlier snapshot;
/// when it holds an entry, the growth of the byte counters since then adds
/// the upload-shape points. The input is not changed; this cannot fail.
std::vector<Conn> ScoreCandidates(const std::vector<Conn>& conns,
                                  const std::unordered_map<std::string, Conn>& prev);

/// True when addr is an IPv4 or IPv6 address literal in the loopback range
/// (127.0.0.0/8, ::1, or an IPv4-mapped 127.x address); false for anything
/// that does not parse as an address.
bool IsLoopback(const std::string& addr);

}  // namespace pv
