#pragma once
// Remote host names for connections, by reverse lookup through the system
// resolver with a short time limit. The resolver itself has no limit, so
// each lookup runs on a detached thread that may outlive the call; that
// thread shares only a small result slot with the caller.

#include <chrono>
#include <functional>
#include <memory>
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
Result<std::vector<std::string>> SystemReverseLookup(const std::string& addr);

/// The system call under SystemReverseLookup, one per platform file: the
/// name the system resolver gives the address literal `literal` (already
/// checked to be one), or the resolver's reason ("no such host", …).
Result<std::string> SystemNameOfAddress(const std::string& literal);

/// Fills RemoteHost, in place and one record after another, for every
/// record whose RemoteHost is empty and whose RemoteAddr resolves within
/// kHostnameLookupTimeout: the first name, without one trailing dot.
/// Failed or late lookups leave RemoteHost empty. Returns `conns`.
std::vector<Conn>& EnrichHostnames(std::vector<Conn>& conns);
/// The same with another resolver (tests).
std::vector<Conn>& EnrichHostnames(std::vector<Conn>& conns, const ReverseResolver& resolve);

/// Reverse lookups for a whole run: each address is asked once, on a small
/// bounded pool of lookup threads, and its answer (or its failure) is kept
/// for the rest of the run. Only connections that can become candidates are
/// looked up: not loopback ones, and not the peers of a local server
/// (Conn::LocalListening). The pool's threads are detached, because the
/// resolver has no time limit of its own; they touch nothing but a state
/// block they co-own, and end after their current lookup once the cache is
/// gone.
class HostnameCache {
 public:
  explicit HostnameCache(ReverseResolver resolve = SystemReverseLookup, size_t threads = 2);
  ~HostnameCache();
  HostnameCache(const HostnameCache&) = delete;
  HostnameCache& operator=(const HostnameCache&) = delete;

  /// Fills RemoteHost (first name, without one trailing dot) of every
  /// candidate-capable record whose RemoteHost is empty and whose address
  /// has a name: from the cache, or from lookups that answer within `wait`
  /// of this call. Lookups that answer later serve the next call. Safe to
  /// call from many threads at once.
  void Enrich(std::vector<Conn>& conns, Duration wait = kHostnameLookupTimeout);

  /// How many lookups have been started so far.
  size_t Lookups() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

/// Runs `resolve(addr)` on a detached thread and waits at most `timeout`
/// for it: its names and error, or the error "dns timeout". A lookup that
/// answers later finishes on its own and its answer is dropped.
Result<std::vector<std::string>> LookupAddrTimeout(const std::string& addr, Duration timeout,
                                                   const ReverseResolver& resolve = SystemReverseLookup);

}  // namespace pv
