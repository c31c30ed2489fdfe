#include "discover/hostnames.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace pv {
namespace {

// The one-slot hand-over between a lookup thread and the caller waiting for
// it. Both hold it through a shared_ptr, so whichever finishes last frees
// it; a late answer is written here and then dropped with the slot.
struct LookupSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<std::vector<std::string>>> result;
};

}  // namespace

Result<std::vector<std::string>> lookupAddrTimeout(const std::string& addr, Duration timeout,
                                                   const ReverseResolver& resolve) {
  auto slot = std::make_shared<LookupSlot>();
  try {
    // The thread gets its own copies of the address and the resolver and a
    // share of the slot: nothing of this call's frame.
    std::thread([slot, addr, resolve] {
      Result<std::vector<std::string>> r = Fail("dns lookup failed");
      try {
        r = resolve(addr);
      } catch (const std::exception& e) {
        r = Fail(std::string("dns lookup failed: ") + e.what());
      } catch (...) {
      }
      {
        std::lock_guard lock(slot->mu);
        slot->result = std::move(r);
      }
      slot->cv.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    // No thread could be started (or the resolver not copied): no answer.
    return Fail(std::string("dns lookup: ") + e.what());
  }

  std::unique_lock lock(slot->mu);
  if (!slot->cv.wait_for(lock, timeout, [&] { return slot->result.has_value(); })) {
    return Fail("dns timeout");
  }
  return std::move(*slot->result);
}

std::vector<Conn>& EnrichHostnames(std::vector<Conn>& conns, const ReverseResolver& resolve) {
  for (Conn& c : conns) {
    if (!c.RemoteHost.empty()) continue;
    auto names = lookupAddrTimeout(c.RemoteAddr, kHostnameLookupTimeout, resolve);
    if (!names || names->empty()) continue;
    std::string name = names->front();
    // Resolvers may answer with the absolute form "host.example.org.".
    if (!name.empty() && name.back() == '.') name.pop_back();
    c.RemoteHost = std::move(name);
  }
  return conns;
}

std::vector<Conn>& EnrichHostnames(std::vector<Conn>& conns) {
  return EnrichHostnames(conns, systemReverseLookup);
}

}  // namespace pv
