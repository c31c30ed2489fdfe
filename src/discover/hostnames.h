#pragma once
// Remote host names for connections, by reverse lookup through the system
// resolver with a short time limit. The resolver itself has no limit, so
// each lookup runs on a detached thread that may outlive the call; that
// thread shares only a small result slot with the caller.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "discover/conn.h"

namespace pv {

/// How long EnrichHostnames waits for each reverse lookup.
inline constexpr Duration kHostnameLookupTimeout = std::chrono::milliseconds(400);

/// A reverse lookup of one address: the names it has, or an error. It may
/// block for as long as it likes and is called on a thread of its own, so
/// whatever it captures must stay valid until it returns (capture by value
/// or through std::shared_ptr, never a caller's stack).
using ReverseResolver = std::function<Result<std::vector<std::string>>(const std::string& addr)>;

/// The system resolver (files, DNS, … as the system is set up): the name
/// of an IPv4 or IPv6 address literal, exactly as the resolver gives it.
/// Fails for text that is not an address and when no name is known.
Result<std::vector<std::string>> systemReverseLookup(const std::string& addr);

/// Fills RemoteHost, in place and one record after another, for every
/// record whose RemoteHost is empty and whose RemoteAddr resolves within
/// kHostnameLookupTimeout: the first name, without one trailing dot.
/// Failed or late lookups leave RemoteHost empty. Returns `conns`.
std::vector<Conn>& EnrichHostnames(std::vector<Conn>& conns);
/// The same with another resolver (tests).
std::vector<Conn>& EnrichHostnames(std::vector<Conn>& conns, const ReverseResolver& resolve);

/// Runs `resolve(addr)` on a detached thread and waits at most `timeout`
/// for it: its names and error, or the error "dns timeout". A lookup that
/// answers later finishes on its own and its answer is dropped.
Result<std::vector<std::string>> lookupAddrTimeout(const std::string& addr, Duration timeout,
                                                   const ReverseResolver& resolve = systemReverseLookup);

}  // namespace pv
