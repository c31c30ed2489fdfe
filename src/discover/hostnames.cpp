/*
 * Gives connections remote host names by reverse lookup. EnrichHostnames runs one time-limited
 * lookup per record in turn, each on a detached thread started by LookupAddrTimeout. HostnameCache
 * shares one State with its lookup threads: Enrich queues addresses not asked before, starts
 * threads up to the limit, and waits on the same condition variable the threads signal after each
 * answer. Answers, including empty ones for failures, stay in State for later calls. The threads
 * hold State through a shared_ptr, so destroying the cache only sets quit and clears the queue.
 */
#include "discover/hostnames.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/detached_call.h"
#include "base/platform.h"
#include "discover/score.h"

namespace pv {
namespace {

// The first name of a lookup, without one trailing dot (resolvers may
// answer with the absolute form "host.example.org."); empty when none.
std::string FirstName(const Result<std::vector<std::string>>& names) {
  // Only one dot is removed: "a.example.." becomes "a.example.".
  if (!names || names->empty()) return {};
  std::string name = names->front();
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Exceptions are turned into errors here because an exception escaping a thread's function calls
// std::terminate.
Result<std::vector<std::string>> CallResolver(const ReverseResolver& resolve, const std::string& addr) {
  try {
    return resolve(addr);
  } catch (const std::exception& e) {
    return Fail(std::string("dns lookup failed: ") + e.what());
  } catch (...) {
    return Fail("dns lookup failed");
  }
}

}  // namespace

// Shared by the cache and its lookup threads.
struct HostnameCache::State {
  ReverseResolver resolve;
  size_t maxThreads = 1;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;                          // addresses waiting for a thread
  std::unordered_map<std::string, std::string> answers;   // address → name ("" = none)
  // Stops an address from being queued a second time while its lookup is still pending.
  std::unordered_map<std::string, bool> asked;            // queued or answered
  // Only ever grows in the shown code: threads leave only on quit, so this counts started threads,
  // not running ones.
  size_t threads = 0;
  size_t lookups = 0;
  bool quit = false;

  // A lookup thread: takes addresses until the cache is gone.
  static void Work(const std::shared_ptr<State>& st) {
    std::unique_lock lk(st->mu);
    for (;;) {
      // quit is tested before taking work, so after destruction queued addresses are never
      // resolved.
      st->cv.wait(lk, [&] { return st->quit || !st->queue.empty(); });
      if (st->quit) return;
      std::string addr = std::move(st->queue.front());
      st->queue.pop_front();
      st->lookups++;
      // The lock is released during the lookup so other threads and Enrich can proceed while the
      // resolver blocks.
      lk.unlock();
      std::string name = FirstName(CallResolver(st->resolve, addr));
      lk.lock();
      // A failure is stored as "" so the address counts as answered and is not asked again.
      st->answers[addr] = std::move(name);
      st->cv.notify_all();
    }
  }
};

// A thread limit of 0 is raised to 1, so queued addresses always have a thread to take them.
HostnameCache::HostnameCache(ReverseResolver resolve, size_t threads) : st_(std::make_shared<State>()) {
  st_->resolve = std::move(resolve);
  st_->maxThreads = threads == 0 ? 1 : threads;
}

HostnameCache::~HostnameCache() {
  {
    std::lock_guard lk(st_->mu);
    st_->quit = true;
    st_->queue.clear();
  }
  st_->cv.notify_all();
}

size_t HostnameCache::Lookups() const {
  std::lock_guard lk(st_->mu);
  return st_->lookups;
}

// An address already asked but not yet answered is still added to waitingFor, so this call also
// waits for lookups queued by earlier calls. A duplicate address is waited for twice but queued
// once.
void HostnameCache::Enrich(std::vector<Conn>& conns, Duration wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  State& st = *st_;
  std::unique_lock lk(st.mu);
  std::vector<std::string> waitingFor;
  for (const Conn& c : conns) {
    if (!c.RemoteHost.empty() || c.LocalListening || IsLoopback(c.RemoteAddr)) continue;
    if (st.answers.contains(c.RemoteAddr)) continue;
    waitingFor.push_back(c.RemoteAddr);
    if (st.asked.contains(c.RemoteAddr)) continue;
    st.asked.emplace(c.RemoteAddr, true);
    st.queue.push_back(c.RemoteAddr);
    // A failed thread start throws std::system_error, which is caught below; the address stays
    // queued for threads already running.
    if (st.threads < st.maxThreads) {
      try {
        std::thread([st = st_] { State::Work(st); }).detach();
        st.threads++;
      } catch (const std::exception&) {
        // No new thread now: the ones running take the queue.
      }
    }
  }
  st.cv.notify_all();
  if (!waitingFor.empty()) {
    // Returns when every awaited address has an answer or at the deadline, whichever comes first;
    // the records are then filled from whatever answers exist.
    st.cv.wait_until(lk, deadline, [&] {
      for (const std::string& a : waitingFor) {
        if (!st.answers.contains(a)) return false;
      }
      return true;
    });
  }
  for (Conn& c : conns) {
    if (!c.RemoteHost.empty()) continue;
    auto it = st.answers.find(c.RemoteAddr);
    if (it != st.answers.end() && !it->second.empty() && !c.LocalListening) c.RemoteHost = it->second;
  }
}

Result<std::vector<std::string>> LookupAddrTimeout(const std::string& addr, Duration timeout,
                                                   const ReverseResolver& resolve) {
  // The thread gets its own copies of the address and the resolver: nothing
  // of this call's frame.
  auto answer = CallDetached<Result<std::vector<std::string>>>(
      [addr, resolve] { return CallResolver(resolve, addr); }, std::chrono::steady_clock::now() + timeout);
  // No thread could be started: no answer.
  if (!answer) return Fail("dns lookup: " + answer.error().Message());
  // The outer result failing means no thread started; an empty inner optional means the deadline
  // passed first.
  if (!*answer) return Fail("dns timeout");
  return std::move(**answer);
}

// Lookups run one after another, so n slow records can take up to n times kHostnameLookupTimeout.
// Unlike the cache, loopback records are looked up too.
std::vector<Conn>& EnrichHostnames(std::vector<Conn>& conns, const ReverseResolver& resolve) {
  for (Conn& c : conns) {
    if (!c.RemoteHost.empty()) continue;
    auto names = LookupAddrTimeout(c.RemoteAddr, kHostnameLookupTimeout, resolve);
    if (!names || names->empty()) continue;
    std::string name = names->front();
    // Resolvers may answer with the absolute form "host.example.org.".
    if (!name.empty() && name.back() == '.') name.pop_back();
    c.RemoteHost = std::move(name);
  }
  return conns;
}

std::vector<Conn>& EnrichHostnames(std::vector<Conn>& conns) {
  return EnrichHostnames(conns, SystemReverseLookup);
}

Result<std::vector<std::string>> SystemReverseLookup(const std::string& addr) {
  // Text that is not an IP literal is refused before the system resolver is asked.
  if (!IsIPLiteral(addr)) return Fail("lookup " + addr + ": unrecognized address");
  auto name = SystemNameOfAddress(addr);
  if (!name) return Fail("lookup " + addr + ": " + name.error().Message());
  return std::vector<std::string>{std::move(*name)};
}

}  // namespace pv
