#pragma once
// A stream's identity in the hub: the server address and port of its
// target, "192.0.2.10:8005" ("[fd00::2]:8005" for IPv6). Event lines show
// it, and a connection belongs to a stream when its remote end has the
// same key.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "monitor/target.h"

namespace pv {

inline std::string StreamKey(std::string_view ip, uint16_t port) { return JoinHostPort(ip, port); }
inline std::string StreamKey(const Target& t) { return StreamKey(t.RemoteIP, t.RemotePort); }

}  // namespace pv
