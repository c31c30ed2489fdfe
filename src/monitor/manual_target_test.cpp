/*
 * Checks ManualTarget over a table of host and port pairs: a target is made only for a non-empty
 * host with a port above 0. It carries the host as both address and name and the port's low 16
 * bits, and IsManualTarget recognises it but not a target with another process name.
 */
#include "monitor/manual_target.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

TEST(ManualTarget, FromTheOptions) {
  struct Case {
    const char* host;
    int64_t port;
    bool made;
    // Expected port after truncation, for example 70000 & 0xFFFF = 70000 − 65536 = 4464.
    uint16_t targetPort;
  } cases[] = {
      {"harbor.example.org", 8005, true, 8005},
      {"192.0.2.10", 65535, true, 65535},
      {"192.0.2.10", 70000, true, 70000 & 0xFFFF},  // the low 16 bits
      {"192.0.2.10", 0, false, 0},                  // no port: the faces scan
      {"192.0.2.10", -1, false, 0},
      {"", 8005, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.port));
    Options o;
    o.ManualHost = c.host;
    o.ManualPort = c.port;
    auto t = ManualTarget(o);
    ASSERT_EQ(t.has_value(), c.made);
    if (!t) continue;
    EXPECT_EQ(t->RemoteIP, c.host);
    EXPECT_EQ(t->Hostname, c.host);
    EXPECT_EQ(t->RemotePort, c.targetPort);
    EXPECT_EQ(t->Process, "(manual)");
    EXPECT_EQ(t->PID, 0u);
    EXPECT_EQ(t->NPURL, "");
    EXPECT_TRUE(IsManualTarget(*t));
  }
  Target detected;
  detected.Process = "butt";
  EXPECT_FALSE(IsManualTarget(detected));
}

}  // namespace
}  // namespace pv
